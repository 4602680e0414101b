#pragma once
// Small X11 helpers shared by the window tests. Include after gtest: Xlib defines macros (None, Bool...)
// that gtest's own names would collide with.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace window_test {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first viewable window named `title`, searched depth-first.
inline std::optional<Window> find_window(Display* display, Window parent, const std::string& title) {
    Window root = 0, parent_of = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parent_of, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(display, children[i], &name) && name != nullptr && title == name &&
            XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
            found = children[i];
        }
        if (name != nullptr) XFree(name);
        if (!found) found = find_window(display, children[i], title);
    }
    if (children != nullptr) XFree(children);
    return found;
}

// The page's toolbar in the default theme, along the top of the window; an overlay (the hotkey overview, the
// settings dialog) darkens it.
constexpr unsigned long kToolbarColour = 0x1c1c1c;

// The colour at (`x`, `y`) of `window` as 0xRRGGBB (the test's X server is 24-bit TrueColor); nothing when
// the window cannot be read.
inline std::optional<unsigned long> pixel_colour(Display* display, Window window, int x, int y) {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    const unsigned long colour = XGetPixel(image, 0, 0) & 0xffffffUL;
    XDestroyImage(image);
    return colour;
}

// Windows come and go while the program starts: one may vanish between listing and reading it. Xlib's
// default handler would end the test on that BadWindow; the search just moves on.
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace window_test
