#pragma once
// How the window paces what it hands to the page and draws what the page hands back: streamed states go to
// the page no more than once per display refresh (FrameHold), and the page's repaints are drawn as they
// come rather than at GTK's next frame (RepaintBypass). Both live on the GTK main thread. Why, how to
// measure them and when they can go: gui/src/platform_tunings.md.

#include <functional>

typedef struct _GdkWindow GdkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _cairo_region cairo_region_t;

namespace tallomir::shell {

// Once a latest-only event has gone to the page, the next waits until one refresh interval has passed:
// the page draws no more often than that, and what comes in between would only be drawn over.
class FrameHold {
public:
    FrameHold() = default;
    ~FrameHold();
    FrameHold(const FrameHold&) = delete;
    FrameHold& operator=(const FrameHold&) = delete;

    // `view`'s frame clock gives the refresh interval; `release` runs when a hold with events waiting ends.
    void attach(GtkWidget* view, std::function<void()> release);
    // Nothing runs after this.
    void detach();

    // A latest-only event has gone out: hold for one refresh interval from now.
    void begin();
    bool over() const;
    // Events wait: call `release` once the hold is over.
    void release_when_over();

private:
    GtkWidget* view_ = nullptr;
    std::function<void()> release_;
    long long until_us_ = 0;  // GLib's monotonic clock
    unsigned timer_ = 0;      // 0: none
};

// Draws what the page has handed over at once, rather than when GTK's frame clock next allows a frame.
class RepaintBypass {
public:
    RepaintBypass() = default;
    ~RepaintBypass();
    RepaintBypass(const RepaintBypass&) = delete;
    RepaintBypass& operator=(const RepaintBypass&) = delete;

    // `window` is the realized toplevel holding the page's view.
    void attach(GtkWidget* window);
    void detach();

private:
    static void invalidated(GdkWindow* gdk_window, cairo_region_t* region);
    void draw_soon();
    void draw_now();

    GtkWidget* window_ = nullptr;
    unsigned draw_wait_ = 0;  // the idle call that draws the window's invalid part; 0: none
    bool in_frame_ = false;   // GTK is drawing a frame of its own, or we are drawing
};

}  // namespace tallomir::shell
