#pragma once
// Page changes right after another, for the repaint test and the repaint bench: a page whose background the
// window changes from one colour to the next, each change going as soon as the window shows the one before
// (right after the drawing that showed it).

#include "shell/webview_window.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace tallomir::test {

struct Colour {
    int r, g, b;
    bool operator==(const Colour&) const = default;
};

// What the window shows in its middle, read back from the X server.
std::optional<Colour> middle_pixel(GtkWidget* window);

struct ColourWatch {
    // Change `index` is about to go to the page.
    std::function<void(shell::WebViewWindow& window, std::size_t index)> changing;
    // The window shows change `index`; the next one goes when `next` is called.
    std::function<void(shell::WebViewWindow& window, std::size_t index, std::function<void()> next)> shown;
};

// Opens the page in the window of a new application, turns it to each of `colours` in turn and closes the
// window after the last one is shown. False when they were not all shown within `deadline_s`.
bool run_colour_changes(const std::vector<Colour>& colours, ColourWatch watch, int deadline_s);

}  // namespace tallomir::test
