#pragma once
// How the window paces what it hands to the page and draws what the page hands back: a streamed state goes to
// the page once the page has drawn the one before (FrameDeferral) and not while a key is on its way to the
// page (KeyDeferral), and the page's repaints are drawn as they come rather than at GTK's next frame
// (RepaintBypass). FramePacing owns the three and the rule that joins them. All live on the GTK main thread.
// Why, how to measure them and when they can go: gui/src/platform_tunings.md.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

typedef struct _GdkWindow GdkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _cairo_region cairo_region_t;

namespace tallomir::shell {

// The display's refresh interval as `view`'s frame clock knows it, in whole milliseconds (rounded up).
unsigned refresh_interval_ms(GtkWidget* view);

// Once a latest-only event has gone to the page, the next is deferred until the page has handed over a
// repaint (it has drawn the one before; what comes in between would only be drawn over) or, for an event
// that changed nothing on screen, until a bound (one refresh interval) has passed. A page that draws quickly
// thus gets each event as it comes, and a burst waits for one drawing, never behind a timer.
class FrameDeferral {
public:
    FrameDeferral() = default;
    ~FrameDeferral();
    FrameDeferral(const FrameDeferral&) = delete;
    FrameDeferral& operator=(const FrameDeferral&) = delete;

    // `bound_ms` gives the longest deferral; `release` runs when a deferral with events waiting ends.
    void attach(std::function<unsigned()> bound_ms, std::function<void()> release);
    // Nothing runs after this.
    void detach();

    // A latest-only event has gone out: defer the next until the page repaints, for the bound at most.
    void begin();
    // The page has handed over a repaint: the deferral is over, and events waiting go (from the main loop).
    void page_repainted();
    bool over() const;
    // Events wait: call `release` once the deferral is over.
    void release_when_over();

private:
    void release_in(unsigned ms);

    std::function<unsigned()> bound_ms_;
    std::function<void()> release_;
    long long until_us_ = 0;  // GLib's monotonic clock
    bool repainted_ = true;
    unsigned timer_ = 0;      // 0: none
};

// Keys before states: while a key pressed in the window is on its way to the page, no latest-only event goes
// to it. The page's process takes its messages in order, and WebKit hands it one key event at a time (Shift,
// then the key, each after the page has answered the one before), so a state sent meanwhile would be
// handled and drawn, in the page's process and then in the window's, before the key's handler runs. The
// deferral ends once the page is done with the keys pressed (it called in, or WebKit handed each key back to
// the window as not taken), and `bound_ms` after it began at the latest, whatever keys come meanwhile: a
// key kept down, auto-repeating, cannot stop the states.
class KeyDeferral {
public:
    KeyDeferral() = default;
    ~KeyDeferral();
    KeyDeferral(const KeyDeferral&) = delete;
    KeyDeferral& operator=(const KeyDeferral&) = delete;

    // `release` runs (from the main loop) when a deferral ends.
    void attach(std::function<unsigned()> bound_ms, std::function<void()> release);
    // Takes the key presses of `window`, the toplevel containing the page's view.
    void watch(GtkWidget* window);
    // Nothing runs after this.
    void detach();

    bool active() const { return !pending_.empty(); }
    // A key press seen by the window: the first sighting of an event starts (or joins) the deferral, the second
    // is WebKit handing it back, the page done with it.
    void key_seen(std::uint32_t time, std::uint16_t keycode);
    // The page called in: it has acted on the keys pressed before.
    void page_called();

private:
    void end();

    std::function<unsigned()> bound_ms_;
    std::function<void()> release_;
    GtkWidget* window_ = nullptr;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> pending_;  // (time, hardware keycode) of each key
    unsigned timer_ = 0;     // ends the deferral at the bound; 0: none
    unsigned release_wait_ = 0;  // the idle call that runs `release`; 0: none
};

// Draws what the page has handed over at once, rather than when GTK's frame clock next allows a frame.
class RepaintBypass {
public:
    RepaintBypass() = default;
    ~RepaintBypass();
    RepaintBypass(const RepaintBypass&) = delete;
    RepaintBypass& operator=(const RepaintBypass&) = delete;

    // `window` is the realized toplevel containing the page's view; `repainted` runs for every part of it that
    // becomes invalid, the page's repaints included.
    void attach(GtkWidget* window, std::function<void()> repainted);
    void detach();

    // What it decided, for the window tests (GTK's frames race it, so when a change reaches the screen says
    // nothing of it): the parts invalidated outside GTK's frames, for which it asked its own draw at once
    // (one pending draw covers those that come before it runs), and the draws it made.
    std::size_t draws_asked() const { return draws_asked_; }
    std::size_t draws_made() const { return draws_made_; }
    bool draw_pending() const { return draw_wait_ != 0; }
    // Up only while its own draw call runs: what draws meanwhile was drawn by the bypass, not by GTK's frame.
    bool drawing() const { return drawing_; }

private:
    static void invalidated(GdkWindow* gdk_window, cairo_region_t* region);
    void draw_soon();
    void draw_now();

    GtkWidget* window_ = nullptr;
    std::function<void()> repainted_;
    unsigned draw_wait_ = 0;  // the idle call that draws the window's invalid part; 0: none
    bool in_frame_ = false;   // GTK is drawing a frame of its own, or we are drawing
    bool drawing_ = false;    // we are drawing
    std::size_t draws_asked_ = 0;
    std::size_t draws_made_ = 0;
};

// The window's pacing rule: a streamed (latest-only) state goes to the page only while no key is on its way
// there and the page has drawn the state before (or the bound has passed); the window's `send_waiting` runs
// again once deferred states may go. The page's repaints end the frame deferral and are drawn as they come.
class FramePacing {
public:
    FramePacing() = default;
    FramePacing(const FramePacing&) = delete;
    FramePacing& operator=(const FramePacing&) = delete;

    // `window` is the toplevel containing the page's `view`, whose refresh interval bounds the deferrals.
    void attach(GtkWidget* window, GtkWidget* view, std::function<void()> send_waiting);
    // The toplevel is realized: the page's repaints can be drawn as they come.
    void window_realized(GtkWidget* window);
    // Nothing runs after this.
    void detach();

    bool state_may_go() const { return !keys_.active() && frames_.over(); }
    // A streamed state has gone to the page: the next waits for the page's repaint.
    void state_sent() { frames_.begin(); }
    // States wait that may not go now: `send_waiting` runs once they may.
    void states_waiting();
    // The page called in: it has acted on the keys pressed before.
    void page_called() { keys_.page_called(); }

    const RepaintBypass& repaints() const { return repaints_; }

private:
    FrameDeferral frames_;
    KeyDeferral keys_;
    RepaintBypass repaints_;
};

}  // namespace tallomir::shell
