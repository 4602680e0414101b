#pragma once
// The bench's view of the X server: keys and clicks in through XTEST, the watched window's repaints out
// through XDamage (each with the time it was read and the region it covered), and reads of what a window shows.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace window_bench {

using Clock = std::chrono::steady_clock;

// More than a handful of colours: text has been drawn, not just a background.
bool shows_content(Display* display, Window window);

// What the window shows, as a PPM file next to the bench's output: for a person, when a step fails.
void save_ppm(Display* display, Window window, const std::filesystem::path& file);

class XScreen {
public:
    explicit XScreen(Display* display);

    // The window whose repaints are noted, and where focus_pointer() and click_bottom() go.
    void watch(Window window);

    // Reads X events for up to `wait`, noting when each repaint was reported.
    void pump(std::chrono::milliseconds wait);
    void pump_for(std::chrono::milliseconds total);
    // Pumps until no repaint came for `quiet` (or `bound` passed).
    void settle(std::chrono::milliseconds quiet, std::chrono::milliseconds bound);

    // The pointer near the bottom edge of the watched window, and the keyboard focus in it.
    void focus_pointer();
    // The keyboard focus in `window`; the pointer stays where it is.
    void focus(Window window);
    // A click near the bottom edge, where the page has no control: takes the focus out of a text box.
    void click_bottom();
    // Presses and releases the key (with Shift and Control held as asked); gives when the press went out.
    Clock::time_point key(KeySym keysym, bool shift = false, bool control = false);

    const std::vector<Clock::time_point>& damages() const { return damages_; }
    // The region each repaint covered (its bounding box), in the order of damages().
    const std::vector<XRectangle>& areas() const { return areas_; }

private:
    Display* display_;
    Window window_ = 0;
    Damage damage_ = 0;
    int damage_event_ = 0;
    std::vector<Clock::time_point> damages_;
    std::vector<XRectangle> areas_;
};

// The regions repainted most often (x,y widthxheight: count): what a stream update makes the page repaint.
void print_areas(const std::vector<XRectangle>& areas);

}  // namespace window_bench
