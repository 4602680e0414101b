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

// Keys before states: the hold of latest-only events while keys pressed in the window are on their way to
// the page.
struct KeysOnTheirWay {
    KeyHold hold;
    int released = 0;

    explicit KeysOnTheirWay(unsigned bound_ms) {
        hold.attach([bound_ms] { return bound_ms; }, [this] { ++released; });
    }
};

constexpr std::uint16_t kShift = 50, kOne = 10;

TEST(KeyHoldTest, APressHoldsUntilThePageCallsInAndTheEndReleasesFromTheMainLoop) {
    KeysOnTheirWay keys(kHour);
    EXPECT_FALSE(keys.hold.active());
    keys.hold.key_seen(1000, kShift);
    keys.hold.key_seen(1000, kOne);
    EXPECT_TRUE(keys.hold.active());
    run_ready();
    EXPECT_EQ(keys.released, 0) << "released while the keys are on their way";

    keys.hold.page_called();
    EXPECT_FALSE(keys.hold.active());
    EXPECT_EQ(keys.released, 0) << "released from inside the page's call";
    run_ready();
    EXPECT_EQ(keys.released, 1);
}

// WebKit hands a key the page did not take back to the window, which sees the same press a second time.
TEST(KeyHoldTest, TheHoldEndsOnceEveryKeyPressedHasComeBack) {
    KeysOnTheirWay keys(kHour);
    keys.hold.key_seen(1000, kShift);
    keys.hold.key_seen(1001, kOne);
    keys.hold.key_seen(1000, kShift);  // Shift back: the page has not had the 1 yet
    EXPECT_TRUE(keys.hold.active());
    // The same key at another time is another press, not this one coming back.
    keys.hold.key_seen(1002, kOne);
    keys.hold.key_seen(1001, kOne);
    EXPECT_TRUE(keys.hold.active());
    keys.hold.key_seen(1002, kOne);
    EXPECT_FALSE(keys.hold.active());
    run_ready();
    EXPECT_EQ(keys.released, 1);
}

// A key the page takes without calling in never comes back: the bound ends the hold, with every key
// pressed while it lasted, so that a held key's auto-repeat cannot stop the states.
TEST(KeyHoldTest, TheBoundEndsTheHoldWithTheKeysPressedDuringIt) {
    KeysOnTheirWay keys(1);
    keys.hold.key_seen(1000, kOne);
    keys.hold.key_seen(1033, kOne);
    while (keys.released == 0) g_main_context_iteration(nullptr, TRUE);
    EXPECT_FALSE(keys.hold.active());

    // The next press starts a hold of its own.
    keys.hold.key_seen(1066, kOne);
    EXPECT_TRUE(keys.hold.active());
}

TEST(KeyHoldTest, NothingRunsAfterDetach) {
    KeysOnTheirWay keys(1);
    keys.hold.key_seen(1000, kOne);
    keys.hold.page_called();
    keys.hold.key_seen(1001, kOne);
    keys.hold.detach();
    EXPECT_FALSE(keys.hold.active());
    // A later timer of our own has run: the hold's bound would have come before it.
    bool later = false;
    g_timeout_add(5, [](gpointer data) -> gboolean { *static_cast<bool*>(data) = true; return G_SOURCE_REMOVE; }, &later);
    while (!later) g_main_context_iteration(nullptr, TRUE);
    run_ready();
    EXPECT_EQ(keys.released, 0);
}

}  // namespace
}  // namespace tallomir::shell
