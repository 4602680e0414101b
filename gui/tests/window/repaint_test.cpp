// The page's repaints reach the window as WebKit hands them over, and the window draws them then, rather
// than leaving them to GTK's next frame. Whether GTK's own frame would have come sooner is timing on one
// machine, not a decision of the program: bench/window/repaint_bench.cpp gives that figure.
#include "colour_changes.h"
#include "window_test_support.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallomir {
namespace {

// The page's view drawing, told apart by who made it draw: the bypass's own draw call, or anything else.
struct ViewDraws {
    const shell::RepaintBypass* bypass = nullptr;
    std::size_t in_bypass = 0;
    std::size_t otherwise = 0;
};

void count_view_draws(shell::WebViewWindow& window, ViewDraws& draws) {
    draws.bypass = &window.pacing().repaints();
    g_signal_connect(window.web_view(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                         auto* counted = static_cast<ViewDraws*>(data);
                         ++(counted->bypass->drawing() ? counted->in_bypass : counted->otherwise);
                         return FALSE;
                     }),
                     &draws);
}

// GTK's frames go on but paint nothing: a change that reaches the screen was drawn by the bypass, and no
// race between GTK's frame and the bypass's draw decides which of them drew it. Gives the handlers held.
std::size_t hold_gtk_paints(GtkWidget* window) {
    GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(window));
    if (clock == nullptr) return 0;
    const guint paint = g_signal_lookup("paint", GDK_TYPE_FRAME_CLOCK);
    const auto unblocked = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
    std::size_t held = 0;
    while (gulong handler = g_signal_handler_find(clock, unblocked, paint, 0, nullptr, nullptr, nullptr)) {
        g_signal_handler_block(clock, handler);
        ++held;
    }
    return held;
}

struct Seen {
    bool shown = false;
    std::size_t draws_asked = 0;  // between the change and the window showing it
    std::size_t draws_made = 0;   // once the draws asked for have run
    ViewDraws view;               // likewise
};

TEST(RepaintWindow, APageChangeRightAfterAnotherIsDrawnAsItComesNotLeftToTheNextFrame) {
    const std::vector<test::Colour> colours = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {230, 230, 30}};
    std::vector<Seen> seen(colours.size());
    std::size_t asked_before = 0;
    std::size_t made_before = 0;
    ViewDraws view_draws;
    ViewDraws view_before;

    test::ColourWatch watch;
    watch.changing = [&](shell::WebViewWindow& window, std::size_t index) {
        if (index == 0) {
            count_view_draws(window, view_draws);
            EXPECT_GE(hold_gtk_paints(window.gtk_window()), 1u) << "GTK's frames paint some other way now";
        }
        asked_before = window.pacing().repaints().draws_asked();
        made_before = window.pacing().repaints().draws_made();
        view_before = view_draws;
    };
    watch.shown = [&](shell::WebViewWindow& window, std::size_t index, std::function<void()> next) {
        seen[index].shown = true;
        seen[index].draws_asked = window.pacing().repaints().draws_asked() - asked_before;
        auto shared = window.shared_from_this();
        test::once([shared] { return !shared->pacing().repaints().draw_pending(); }, 60'000, [&, shared, index, next] {
            seen[index].draws_made = shared->pacing().repaints().draws_made() - made_before;
            seen[index].view.in_bypass = view_draws.in_bypass - view_before.in_bypass;
            seen[index].view.otherwise = view_draws.otherwise - view_before.otherwise;
            next();
        });
    };
    EXPECT_TRUE(test::run_colour_changes(colours, watch, 120)) << "the colours were not all shown";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const std::string change = "change " + std::to_string(i + 1);
        if (!seen[i].shown) {
            ADD_FAILURE() << change << " was never shown: with GTK's paints held, only the bypass's draw shows it";
            break;
        }
        EXPECT_GE(seen[i].draws_asked, 1u) << change << ": the window did not ask for its draw as the page's repaint came";
        EXPECT_GE(seen[i].draws_made, 1u) << change << ": the draw asked for was never made";
        EXPECT_GE(seen[i].view.in_bypass, 1u) << change << ": the view did not draw in the bypass's draw call (it drew "
                                              << seen[i].view.otherwise << " times outside it)";
    }
}

}  // namespace
}  // namespace tallomir
