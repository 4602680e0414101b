// The page's repaints reach the window as WebKit hands them over, and the window asks for their draw then,
// rather than leaving them to GTK's next frame. Whether GTK's own frame would have come sooner is timing on
// one machine, not a decision of the program: bench/window/repaint_bench.cpp gives that figure.
#include "colour_changes.h"
#include "window_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallomir {
namespace {

struct Seen {
    bool shown = false;
    std::size_t draws_asked = 0;  // between the change and the window showing it
    std::size_t draws_made = 0;   // once the draws asked for have run
};

TEST(RepaintWindow, APageChangeRightAfterAnotherIsDrawnAsItComesNotLeftToTheNextFrame) {
    const std::vector<test::Colour> colours = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {230, 230, 30}};
    std::vector<Seen> seen(colours.size());
    std::size_t asked_before = 0;
    std::size_t made_before = 0;

    test::ColourWatch watch;
    watch.changing = [&](shell::WebViewWindow& window, std::size_t) {
        asked_before = window.pacing().repaints().draws_asked();
        made_before = window.pacing().repaints().draws_made();
    };
    watch.shown = [&](shell::WebViewWindow& window, std::size_t index, std::function<void()> next) {
        seen[index].shown = true;
        seen[index].draws_asked = window.pacing().repaints().draws_asked() - asked_before;
        // The draw asked for runs from the main loop: GTK's frame may have shown the change first.
        auto shared = window.shared_from_this();
        test::once([shared] { return !shared->pacing().repaints().draw_pending(); }, 60'000, [&, shared, index, next] {
            seen[index].draws_made = shared->pacing().repaints().draws_made() - made_before;
            next();
        });
    };
    EXPECT_TRUE(test::run_colour_changes(colours, watch, 120)) << "the colours were not all shown";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const std::string change = "change " + std::to_string(i + 1);
        EXPECT_TRUE(seen[i].shown) << change;
        EXPECT_GE(seen[i].draws_asked, 1u) << change << ": the window did not ask for its draw as the page's repaint came";
        EXPECT_GE(seen[i].draws_made, 1u) << change << ": the draw asked for was never made";
    }
}

}  // namespace
}  // namespace tallomir
