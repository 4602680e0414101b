// The hold of streamed states between two of the page's repaints.
#include "shell/frame_pacing.h"

#include <gtest/gtest.h>
#include <glib.h>

namespace tallomir::shell {
namespace {

constexpr unsigned kHour = 3'600'000;

// Runs what the default main context has ready, without waiting for anything.
void run_ready() {
    for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
}

struct HeldStates {
    FrameHold hold;
    int released = 0;

    explicit HeldStates(unsigned bound_ms) {
        hold.attach([bound_ms] { return bound_ms; }, [this] { ++released; });
    }
};

TEST(FrameHoldTest, ARepaintOfThePageEndsTheHoldAtOnce) {
    HeldStates states(kHour);
    states.hold.begin();
    EXPECT_FALSE(states.hold.over());
    states.hold.release_when_over();
    run_ready();
    EXPECT_EQ(states.released, 0) << "released before the page drew the state before";

    states.hold.page_repainted();
    EXPECT_TRUE(states.hold.over());
    EXPECT_EQ(states.released, 0) << "released from inside the repaint's hand-over";
    run_ready();
    EXPECT_EQ(states.released, 1);
}

TEST(FrameHoldTest, AStateThatChangedNothingOnScreenIsHeldForTheBoundAlone) {
    HeldStates states(1);
    states.hold.begin();
    states.hold.release_when_over();
    while (states.released == 0) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(states.hold.over());
}

TEST(FrameHoldTest, ARepaintWithNothingWaitingReleasesNothingAndTheNextStateGoesAtOnce) {
    HeldStates states(kHour);
    states.hold.begin();
    states.hold.page_repainted();
    run_ready();
    EXPECT_EQ(states.released, 0);
    EXPECT_TRUE(states.hold.over());

    // The next state starts a hold of its own, which a repaint from before it does not end.
    states.hold.begin();
    EXPECT_FALSE(states.hold.over());
}

TEST(FrameHoldTest, NothingRunsAfterDetach) {
    HeldStates states(kHour);
    states.hold.begin();
    states.hold.release_when_over();
    states.hold.page_repainted();
    states.hold.detach();
    run_ready();
    EXPECT_EQ(states.released, 0);
}

}  // namespace
}  // namespace tallomir::shell
