#include "shell/frame_pacing.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace tallomir::shell {

unsigned refresh_interval_ms(GtkWidget* view) {
    gint64 interval_us = 16667;  // 60 Hz, what GTK assumes too until it learns better
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(view)) {
        gdk_frame_clock_get_refresh_info(clock, gdk_frame_clock_get_frame_time(clock), &interval_us, nullptr);
    }
    return static_cast<unsigned>((std::max<gint64>(interval_us, 1000) + 999) / 1000);
}

namespace {

// The toplevel's GtkWindow carries its RepaintBypass under this key, for the GdkWindow's invalidate handler.
constexpr const char* kBypassKey = "tallomir-repaint-bypass";

using Call = std::function<void()>;

gboolean run_call(gpointer call) {
    (*static_cast<Call*>(call))();
    return G_SOURCE_REMOVE;
}

void free_call(gpointer call) { delete static_cast<Call*>(call); }

// One call of `call` from the main loop, after `ms`. Gives the source's id; removing the source drops the call.
unsigned call_once_after(unsigned ms, Call call) {
    return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_call, new Call(std::move(call)), free_call);
}

// One call of `call` from the main loop once nothing of a higher priority waits; as call_once_after.
unsigned call_once_when_idle(int priority, Call call) {
    return g_idle_add_full(priority, run_call, new Call(std::move(call)), free_call);
}

}  // namespace

// GTK 3 only. GTK 4 has no GdkWindow: its surfaces are drawn by the frame clock alone, so there the bypass
// has no equivalent and goes, with this namespace.
namespace gtk3 {

// Draws `gdk_window`'s invalid part now, outside a frame: the one call that does so, deprecated (not
// removed) in GTK 3.
void draw_invalid_part_now(GdkWindow* gdk_window) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(gdk_window, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace gtk3

FrameDeferral::~FrameDeferral() { detach(); }

void FrameDeferral::attach(std::function<unsigned()> bound_ms, std::function<void()> release) {
    bound_ms_ = std::move(bound_ms);
    release_ = std::move(release);
}

void FrameDeferral::detach() {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
    bound_ms_ = nullptr;
    release_ = nullptr;
}

void FrameDeferral::begin() {
    if (!bound_ms_) return;
    repainted_ = false;
    until_us_ = g_get_monotonic_time() + 1000 * static_cast<gint64>(bound_ms_());
}

// The repaint comes while WebKit hands it over: the events waiting go from the main loop, not from inside it.
void FrameDeferral::page_repainted() {
    if (repainted_) return;
    repainted_ = true;
    if (timer_ == 0) return;
    g_source_remove(timer_);
    timer_ = 0;
    release_in(0);
}

bool FrameDeferral::over() const { return repainted_ || g_get_monotonic_time() >= until_us_; }

// A timer only while an event waits: one per delivered state would wake the program as often as states
// come, mostly to find nothing to send. A timer, not a tick of the view's frame clock: a tick is a frame of
// its own, and GTK draws the page's repaint only a whole refresh interval after it, a frame late.
void FrameDeferral::release_when_over() {
    if (timer_ != 0 || !release_) return;
    const gint64 left_us = repainted_ ? 0 : std::max<gint64>(0, until_us_ - g_get_monotonic_time());
    release_in(static_cast<unsigned>((left_us + 999) / 1000));
}

void FrameDeferral::release_in(unsigned ms) {
    timer_ = call_once_after(ms, [this] {
        timer_ = 0;
        if (release_) release_();
    });
}

KeyDeferral::~KeyDeferral() { detach(); }

void KeyDeferral::attach(std::function<unsigned()> bound_ms, std::function<void()> release) {
    bound_ms_ = std::move(bound_ms);
    release_ = std::move(release);
}

void KeyDeferral::watch(GtkWidget* window) {
    window_ = window;
    // Before the window's own handler, which hands the key to the page's view.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                         static_cast<KeyDeferral*>(data)->key_seen(event->time, event->hardware_keycode);
                         return FALSE;
                     }),
                     this);
}

void KeyDeferral::detach() {
    if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
    window_ = nullptr;
    if (timer_ != 0) g_source_remove(timer_);
    if (release_wait_ != 0) g_source_remove(release_wait_);
    timer_ = release_wait_ = 0;
    pending_.clear();
    bound_ms_ = nullptr;
    release_ = nullptr;
}

void KeyDeferral::key_seen(std::uint32_t time, std::uint16_t keycode) {
    if (!bound_ms_) return;
    const auto key = std::pair{time, keycode};
    const auto seen = std::find(pending_.begin(), pending_.end(), key);
    if (seen != pending_.end()) {
        pending_.erase(seen);
        if (pending_.empty()) end();
        return;
    }
    pending_.push_back(key);
    if (timer_ != 0) return;  // a deferral under way keeps its bound
    timer_ = call_once_after(bound_ms_(), [this] {
        timer_ = 0;
        pending_.clear();
        end();
    });
}

void KeyDeferral::page_called() {
    if (pending_.empty()) return;
    pending_.clear();
    end();
}

// Events waiting go from the main loop: the end comes from inside WebKit's handling of a key or a call.
void KeyDeferral::end() {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
    if (release_wait_ != 0 || !release_) return;
    release_wait_ = call_once_when_idle(G_PRIORITY_DEFAULT, [this] {
        release_wait_ = 0;
        if (release_) release_();
    });
}

RepaintBypass::~RepaintBypass() { detach(); }

// GTK draws a window in frames and starts a frame no sooner than one refresh interval after the grid slot
// of the last (up to one and a half intervals after it). A repaint the page hands over just after another
// one, such as a quote right after the page's once-a-second "Updated:" line, would wait that long. The
// page paces its own repaints (WebKit paints no more than once per display refresh and waits for the
// previous one to be taken), so its repaints are drawn as soon as they come, in an idle call after the
// messages already queued; what GTK invalidates while drawing a frame stays with the frame clock.
void RepaintBypass::attach(GtkWidget* window, std::function<void()> repainted) {
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window == nullptr) return;
    window_ = window;
    repainted_ = std::move(repainted);
    g_object_set_data(G_OBJECT(window_), kBypassKey, this);
    gdk_window_set_invalidate_handler(gdk_window, &RepaintBypass::invalidated);
    if (GdkFrameClock* clock = gdk_window_get_frame_clock(gdk_window)) {
        g_signal_connect(clock, "before-paint",
                         G_CALLBACK(+[](GdkFrameClock*, gpointer data) { static_cast<RepaintBypass*>(data)->in_frame_ = true; }),
                         this);
        g_signal_connect(clock, "after-paint",
                         G_CALLBACK(+[](GdkFrameClock*, gpointer data) { static_cast<RepaintBypass*>(data)->in_frame_ = false; }),
                         this);
    }
}

// The view can outlive its window and still signal later, even in a later main loop: nothing may reach
// this object once it is detached.
void RepaintBypass::detach() {
    if (draw_wait_ != 0) g_source_remove(draw_wait_);
    draw_wait_ = 0;
    if (window_ == nullptr) return;
    g_object_set_data(G_OBJECT(window_), kBypassKey, nullptr);
    if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) {
        gdk_window_set_invalidate_handler(gdk_window, nullptr);
        if (GdkFrameClock* clock = gdk_window_get_frame_clock(gdk_window)) {
            g_signal_handlers_disconnect_by_data(clock, this);
        }
    }
    window_ = nullptr;
    repainted_ = nullptr;
}

// The window's GdkWindow calls this for every part of it that becomes invalid, the page's repaints included.
// It has no user data: the bypass is found through the widget the GdkWindow belongs to.
void RepaintBypass::invalidated(GdkWindow* gdk_window, cairo_region_t*) {
    gpointer widget = nullptr;
    gdk_window_get_user_data(gdk_window, &widget);
    if (widget == nullptr) return;
    if (auto* self = static_cast<RepaintBypass*>(g_object_get_data(G_OBJECT(widget), kBypassKey))) {
        if (self->repainted_) self->repainted_();
        self->draw_soon();
    }
}

void RepaintBypass::draw_soon() {
    if (window_ == nullptr || in_frame_) return;
    ++draws_asked_;
    if (draw_wait_ != 0) return;
    draw_wait_ = call_once_when_idle(GDK_PRIORITY_REDRAW, [this] {
        draw_wait_ = 0;
        draw_now();
    });
}

void RepaintBypass::draw_now() {
    if (window_ == nullptr) return;
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window == nullptr) return;
    // A resize not laid out yet is the frame clock's to draw: its layout step comes first.
    if (gdk_window_get_width(gdk_window) != gtk_widget_get_allocated_width(window_) ||
        gdk_window_get_height(gdk_window) != gtk_widget_get_allocated_height(window_)) {
        return;
    }
    in_frame_ = drawing_ = true;
    gtk3::draw_invalid_part_now(gdk_window);
    in_frame_ = drawing_ = false;
    ++draws_made_;
    gdk_display_flush(gdk_window_get_display(gdk_window));
}

void FramePacing::attach(GtkWidget* window, GtkWidget* view, std::function<void()> send_waiting) {
    frames_.attach([view] { return refresh_interval_ms(view); }, send_waiting);
    // A key reaches the page's handler within a frame or two; the deferral is bounded for keys it never
    // hands back.
    keys_.attach([view] { return 3 * refresh_interval_ms(view); }, std::move(send_waiting));
    keys_.watch(window);
}

void FramePacing::window_realized(GtkWidget* window) {
    repaints_.attach(window, [this] { frames_.page_repainted(); });
}

void FramePacing::detach() {
    frames_.detach();
    keys_.detach();
    repaints_.detach();
}

// A key deferral sends them itself when it ends.
void FramePacing::states_waiting() {
    if (!keys_.active()) frames_.release_when_over();
}

}  // namespace tallomir::shell
