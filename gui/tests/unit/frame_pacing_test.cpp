// The deferral of streamed states between two of the page's repaints, and while keys are on their way.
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

struct DeferredStates {
    FrameDeferral deferral;
    int released = 0;

    explicit DeferredStates(unsigned bound_ms) {
        deferral.attach([bound_ms] { return bound_ms; }, [this] { ++released; });
    }
};

TEST(FrameDeferralTest, ARepaintOfThePageEndsTheDeferralAtOnce) {
    DeferredStates states(kHour);
    states.deferral.begin();
    EXPECT_FALSE(states.deferral.over());
    states.deferral.release_when_over();
    run_ready();
    EXPECT_EQ(states.released, 0) << "released before the page drew the state before";

    states.deferral.page_repainted();
    EXPECT_TRUE(states.deferral.over());
    EXPECT_EQ(states.released, 0) << "released from inside the repaint's hand-over";
    run_ready();
    EXPECT_EQ(states.released, 1);
}

TEST(FrameDeferralTest, AStateThatChangedNothingOnScreenDefersTheNextForTheBoundAlone) {
    DeferredStates states(1);
    states.deferral.begin();
    states.deferral.release_when_over();
    while (states.released == 0) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(states.deferral.over());
}

TEST(FrameDeferralTest, ARepaintWithNothingWaitingReleasesNothingAndTheNextStateGoesAtOnce) {
    DeferredStates states(kHour);
    states.deferral.begin();
    states.deferral.page_repainted();
    run_ready();
    EXPECT_EQ(states.released, 0);
    EXPECT_TRUE(states.deferral.over());

    // The next state starts a deferral of its own, which a repaint from before it does not end.
    states.deferral.begin();
    EXPECT_FALSE(states.deferral.over());
}

TEST(FrameDeferralTest, NothingRunsAfterDetach) {
    DeferredStates states(kHour);
    states.deferral.begin();
    states.deferral.release_when_over();
    states.deferral.page_repainted();
    states.deferral.detach();
    run_ready();
    EXPECT_EQ(states.released, 0);
}

// Keys before states: the deferral of latest-only events while keys pressed in the window are on their way
// to the page.
struct KeysOnTheirWay {
    KeyDeferral deferral;
    int released = 0;

    explicit KeysOnTheirWay(unsigned bound_ms) {
        deferral.attach([bound_ms] { return bound_ms; }, [this] { ++released; });
    }
};

constexpr std::uint16_t kShift = 50, kOne = 10;

TEST(KeyDeferralTest, APressDefersStatesUntilThePageCallsInAndTheEndReleasesFromTheMainLoop) {
    KeysOnTheirWay keys(kHour);
    EXPECT_FALSE(keys.deferral.active());
    keys.deferral.key_seen(1000, kShift);
    keys.deferral.key_seen(1000, kOne);
    EXPECT_TRUE(keys.deferral.active());
    run_ready();
    EXPECT_EQ(keys.released, 0) << "released while the keys are on their way";

    keys.deferral.page_called();
    EXPECT_FALSE(keys.deferral.active());
    EXPECT_EQ(keys.released, 0) << "released from inside the page's call";
    run_ready();
    EXPECT_EQ(keys.released, 1);
}

// WebKit hands a key the page did not take back to the window, which sees the same press a second time.
TEST(KeyDeferralTest, TheDeferralEndsOnceEveryKeyPressedHasComeBack) {
    KeysOnTheirWay keys(kHour);
    keys.deferral.key_seen(1000, kShift);
    keys.deferral.key_seen(1001, kOne);
    keys.deferral.key_seen(1000, kShift);  // Shift back: the page has not had the 1 yet
    EXPECT_TRUE(keys.deferral.active());
    // The same key at another time is another press, not this one coming back.
    keys.deferral.key_seen(1002, kOne);
    keys.deferral.key_seen(1001, kOne);
    EXPECT_TRUE(keys.deferral.active());
    keys.deferral.key_seen(1002, kOne);
    EXPECT_FALSE(keys.deferral.active());
    run_ready();
    EXPECT_EQ(keys.released, 1);
}

// A key the page takes without calling in never comes back: the bound ends the deferral, with every key
// pressed while it lasted, so that a key kept down, auto-repeating, cannot stop the states.
TEST(KeyDeferralTest, TheBoundEndsTheDeferralWithTheKeysPressedDuringIt) {
    KeysOnTheirWay keys(1);
    keys.deferral.key_seen(1000, kOne);
    keys.deferral.key_seen(1033, kOne);
    while (keys.released == 0) g_main_context_iteration(nullptr, TRUE);
    EXPECT_FALSE(keys.deferral.active());

    // The next press starts a deferral of its own.
    keys.deferral.key_seen(1066, kOne);
    EXPECT_TRUE(keys.deferral.active());
}

TEST(KeyDeferralTest, NothingRunsAfterDetach) {
    KeysOnTheirWay keys(1);
    keys.deferral.key_seen(1000, kOne);
    keys.deferral.page_called();
    keys.deferral.key_seen(1001, kOne);
    keys.deferral.detach();
    EXPECT_FALSE(keys.deferral.active());
    // A later timer of our own has run: the deferral's bound would have come before it.
    bool later = false;
    g_timeout_add(5, [](gpointer data) -> gboolean { *static_cast<bool*>(data) = true; return G_SOURCE_REMOVE; }, &later);
    while (!later) g_main_context_iteration(nullptr, TRUE);
    run_ready();
    EXPECT_EQ(keys.released, 0);
}

}  // namespace
}  // namespace tallomir::shell
