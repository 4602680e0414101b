// The state refresh with a scripted broker: what it fetches, what it applies, logs and emits.

#include "commands/refresh.h"
#include "fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tallomir::testing {
namespace {

using commands::push_state;
using ::testing::ElementsAre;

// Pinned clock in milliseconds passed to push_state. The history request it leads to spans one day
// back: 1700000000123 − 86400000 = 1699913600123, up to 1700000000123 itself.
constexpr std::int64_t kNow = 1'700'000'000'123;

// Holds a TestApp, a scripted FakeBroker and the receiving end of the order-log channel. Tests
// call connect before refresh or logged so all three are wired into the gui.
struct RefreshTest : ::testing::Test {
    TestApp t;
    std::shared_ptr<FakeBroker> broker = std::make_shared<FakeBroker>();
    // Stays empty until connect runs. logged reads through it, so it must not be called before
    // connect.
    std::optional<Receiver<OrderLogMessage>> order_log;

    // Installs the broker and snapshot, then makes a fresh channel. The sender goes into the gui
    // and the receiver is kept here, so every batch push_state logs can be drained afterwards.
    void connect(AppState snapshot) {
        t.gui->broker.set(broker);
        t.gui->state.set(std::move(snapshot));
        auto [tx, rx] = make_channel<OrderLogMessage>();
        t.gui->order_log_tx.set(std::move(tx));
        order_log.emplace(std::move(rx));
    }
    // Runs push_state with the clock fixed at kNow. The result is the failure text, or nullopt
    // when every broker call succeeded.
    std::optional<std::string> refresh() {
        return push_state(t.app, t.gui, [] { return kNow; });
    }
    // Drains every queued message without blocking. Each one is expected to be an OrderLogBatch,
    // since std::get throws bad_variant_access for any other alternative.
    std::vector<OrderLogBatch> logged() {
        std::vector<OrderLogBatch> batches;
        while (auto m = order_log->try_recv()) batches.push_back(std::get<OrderLogBatch>(std::move(*m)));
        return batches;
    }
};

// Seeds one old position and one old order, so a test can tell whether refresh replaced a list or
// kept it.
AppState with_lists(AppState s) {
    s.positions = {position("old-pos", 5)};
    s.orders = {order("old-order", 1)};
    return s;
}

// A snapshot is present but no broker is set, so push_state emits no event at all.
TEST_F(RefreshTest, WithoutABrokerNothingHappens) {
    t.gui->state.set(with_lists(snapshot_for("A1")));
    refresh();
    EXPECT_TRUE(t.window->emitted().empty());
}

TEST_F(RefreshTest, AppliesBothListsLogsTheOrdersUnderTheCurrentAccountAndEmits) {
    connect(with_lists(snapshot_for("A1")));
    broker->positions = [] { return std::vector<Position>{position("p1", 1), position("p2", -2)}; };
    broker->orders = [] { return std::vector<Order>{order("o1", 1)}; };

    refresh();

    // Positions, then orders, then one day of order history ending at the pinned clock.
    EXPECT_THAT(broker->calls(), ElementsAre("get_positions", "get_orders",
                                             "request_order_history 1699913600123 1700000000123"));
    const auto emitted = t.window->emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].event, "state-update");
    EXPECT_EQ(emitted[0].payload["state"]["positions"].size(), 2u);
    EXPECT_EQ(emitted[0].payload["state"]["orders"][0]["orderId"], "o1");
    const auto batches = logged();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].account_id, "A1");
    EXPECT_EQ(batches[0].orders, std::vector<Order>{order("o1", 1)});
}

// The old lists hold one entry each. The fake answers with empty lists unless scripted. A failed
// call leaves its old list in place, while a successful empty answer clears it unless the broker
// is "dxtrade". In every case one state-update is emitted.
TEST_F(RefreshTest, AListTheBrokerCouldNotGiveKeepsTheOldOne) {
    struct Case {
        const char* name;
        std::string broker_name;
        bool positions_fail, orders_fail;
        std::size_t positions_after, orders_after;
    };
    const Case cases[] = {
        {"positions fail", "fake", true, false, 1, 0},
        {"orders fail", "fake", false, true, 0, 1},
        // An empty answer from a broker that keeps its lists on its stream says nothing.
        {"stream-list broker", "dxtrade", false, false, 1, 1},
        // From any other broker an empty answer means the lists are empty.
        {"empty lists", "ibkr", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh app and broker, rebound onto the fixture's members so connect and
        // refresh act on them. Otherwise events and calls from earlier cases would pile up in the
        // checks.
        TestApp app;
        t.gui = app.gui;
        t.window = app.window;
        t.app = app.app;
        broker = std::make_shared<FakeBroker>();
        broker->name = c.broker_name;
        if (c.positions_fail) broker->positions = []() -> std::vector<Position> { throw CoreError::http("down"); };
        if (c.orders_fail) broker->orders = []() -> std::vector<Order> { throw CoreError::http("down"); };
        connect(with_lists(snapshot_for("A1")));

        ::testing::internal::CaptureStderr();
        // stderr is captured only to keep the failure lines out of the test output; its text is
        // not checked here.
        refresh();
        ::testing::internal::GetCapturedStderr();

        const auto state = t.gui->state.get();
        EXPECT_EQ(state->positions.size(), c.positions_after);
        EXPECT_EQ(state->orders.size(), c.orders_after);
        EXPECT_THAT(t.window->names(), ElementsAre("state-update"));
        EXPECT_TRUE(logged().empty());  // an empty or missing order list is never logged
    }
}

// Each failing call writes "[refresh] <call> failed: <error text>" in call order. The returned
// failure joins the three texts with "; ". The state is still emitted, with the old position kept.
TEST_F(RefreshTest, ThreeFailingCallsWriteThreeLinesInOrderAndStillEmit) {
    connect(with_lists(snapshot_for("A1")));
    broker->positions = []() -> std::vector<Position> { throw CoreError::http("positions down"); };
    broker->orders = []() -> std::vector<Order> { throw CoreError::config("orders down"); };
    broker->history = [](std::int64_t, std::int64_t) { throw CoreError::websocket("history down"); };

    ::testing::internal::CaptureStderr();
    const auto failure = refresh();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[refresh] get_positions failed: HTTP error: positions down\n"
              "[refresh] get_orders failed: config error: orders down\n"
              "[refresh] request_order_history failed: WebSocket error: history down\n");
    // The page must not say "Refreshed" over the old lists.
    EXPECT_EQ(failure, "HTTP error: positions down; config error: orders down; WebSocket error: history down");
    const auto emitted = t.window->emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].payload["state"]["positions"][0]["positionKey"]["positionCode"], "old-pos");
}

// Three failures with identical text collapse to a single copy in the returned failure instead of
// three joined copies. The old position list survives.
TEST_F(RefreshTest, ADeadConnectionsOneTextIsSaidOnce) {
    connect(with_lists(snapshot_for("A1")));
    const auto dead = [] { return CoreError::config("IBKR client disconnected"); };
    broker->positions = [=]() -> std::vector<Position> { throw dead(); };
    broker->orders = [=]() -> std::vector<Order> { throw dead(); };
    broker->history = [=](std::int64_t, std::int64_t) { throw dead(); };

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(refresh(), "config error: IBKR client disconnected");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.gui->state.get()->positions.size(), 1u);
}

// AppState{} has no current account, so the logged batch carries the empty id. Nothing failed, so
// the result is nullopt, and the fake's empty position answer replaces the old list.
TEST_F(RefreshTest, WithoutACurrentAccountTheListsGoUnderTheEmptyId) {
    AppState s = with_lists(AppState{});
    connect(s);
    broker->orders = [] { return std::vector<Order>{order("o7", 2)}; };

    EXPECT_EQ(refresh(), std::nullopt);

    EXPECT_TRUE(t.gui->state.get()->positions.empty());
    EXPECT_EQ(t.gui->state.get()->orders, std::vector<Order>{order("o7", 2)});
    const auto batches = logged();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].account_id, "");
}

// An exception that is not a CoreError is reported as "task panicked: …" and logged as a join
// error. Unlike CoreError failures, this path emits nothing and applies nothing.
TEST_F(RefreshTest, ABrokerCallThatEndsAbnormallyChangesNothing) {
    connect(with_lists(snapshot_for("A1")));
    broker->positions = []() -> std::vector<Position> { throw std::runtime_error("crashed"); };

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(refresh(), "task panicked: crashed");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[refresh] task join error: task panicked: crashed\n");
    EXPECT_TRUE(t.window->emitted().empty());
    EXPECT_EQ(t.gui->state.get()->positions.size(), 1u);
}

// The window is [now − 86400000, now] with no lower clamp, so now = 0 gives a start of -86400000.
// The real clock must read later than the pinned kNow.
TEST(HistoryWindow, CoversTheDayUpToTheClock) {
    struct Case {
        std::int64_t now;
        std::string call;
    };
    const Case cases[] = {{kNow, "request_order_history 1699913600123 1700000000123"},
                          {0, "request_order_history -86400000 0"}};
    for (const Case& c : cases) {
        FakeBroker broker;
        commands::refresh_broker_data(broker, [&] { return c.now; });
        EXPECT_EQ(broker.calls().back(), c.call);
    }
    EXPECT_GT(commands::wall_clock_ms(), kNow);
}

// ---- Orders the answer no longer holds ----

Order ended_as(Order order, const std::string& status) {
    // Shapes the order the fake's ended hook returns, so expectations can be built the same way.
    order.status = status;
    order.broker_notice = "no longer listed";
    return order;
}

// The broker's end of each order it is asked about: CANCELLED.
std::vector<Order> cancelled_all(const std::vector<Order>& gone) {
    std::vector<Order> out;
    // One ended order per order asked about, in the same order as given.
    for (const auto& o : gone) out.push_back(ended_as(o, "CANCELLED"));
    return out;
}

// "gone" and "still" are both seen as working, but the answer lists only "still", so refresh asks
// the broker how "gone" ended. The ended order is added to the shown list and logged under A1 in a
// second batch, all within one emitted state.
TEST_F(RefreshTest, AnOrderReportedWorkingThatTheAnswerLacksEndsAsTheBrokerTellsInTheListAndTheLog) {
    connect(snapshot_for("A1"));
    t.gui->working_orders.observe("A1", {order("gone", 1), order("still", 1)});
    broker->orders = [] { return std::vector<Order>{order("still", 1)}; };
    broker->ended = cancelled_all;

    refresh();

    EXPECT_THAT(broker->calls(), ElementsAre("get_positions", "get_orders",
                                             "request_order_history 1699913600123 1700000000123",
                                             "ended_orders chain-gone"));
    // Answered orders come first, followed by the orders that ended.
    const std::vector<Order> shown{order("still", 1), ended_as(order("gone", 1), "CANCELLED")};
    EXPECT_EQ(t.gui->state.get()->orders, shown);
    const auto emitted = t.window->emitted();
    ASSERT_EQ(emitted.size(), 1u) << "one state, with the end in it";
    EXPECT_EQ(emitted[0].payload["state"]["orders"][1]["status"], "CANCELLED");
    const auto batches = logged();
    // The first batch is the answer itself ("still"); the second holds only the ended orders.
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].account_id, "A1");
    EXPECT_EQ(batches[1].orders, std::vector<Order>{ended_as(order("gone", 1), "CANCELLED")});

    // Ended: the next answer asks about nothing.
    refresh();
    // Once ended, "gone" is no longer tracked as working, so the second refresh does not ask about
    // it again.
    EXPECT_EQ(broker->count("ended_orders chain-gone"), 1);
}

// "late" is observed while get_orders is still running. The answer's absence of it must not count
// as its end, so no ended_orders call is made.
TEST_F(RefreshTest, AnOrderReportedWhileTheOrdersWereAskedForIsNotEndedByTheirAnswer) {
    connect(snapshot_for("A1"));
    broker->orders = [this] {
        // The stream applies the order's first report while the request is out; TWS's answer, made
        // before, cannot hold it.
        t.gui->working_orders.observe("A1", {order("late", 1)});
        return std::vector<Order>{};
    };
    refresh();
    EXPECT_EQ(broker->count("ended_orders chain-late"), 0);
}

TEST_F(RefreshTest, AnEndTheBrokerCannotTellLeavesTheOrderForTheNextAnswer) {
    connect(snapshot_for("A1"));
    t.gui->working_orders.observe("A1", {order("gone", 1)});
    broker->ended = [](const std::vector<Order>&) -> std::vector<Order> { throw CoreError::config("TWS silent"); };
    ::testing::internal::CaptureStderr();
    // The ended query throws. One "[order]" line is written, nothing is added to the empty answer,
    // and "gone" stays tracked as working.
    refresh();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[order] the end of orders no longer listed was not read: config error: TWS silent\n");
    EXPECT_TRUE(t.gui->state.get()->orders.empty());

    broker->ended = cancelled_all;
    refresh();
    // The count of 2 includes the failed first attempt; the second attempt succeeds and shows the
    // cancelled order.
    EXPECT_EQ(broker->count("ended_orders chain-gone"), 2);
    EXPECT_EQ(t.gui->state.get()->orders, std::vector<Order>{ended_as(order("gone", 1), "CANCELLED")});
}

// When whole_answers is false, no end query is made, though the answer still replaces the list.
// Setting it to true lets the next refresh ask about "gone" once.
TEST_F(RefreshTest, AListThatMayNotBeTheBrokersWholeListEndsNothing) {
    connect(snapshot_for("A1"));
    t.gui->working_orders.observe("A1", {order("gone", 1)});
    broker->whole_answers = false;  // part of it may be the rest of an earlier request's answer
    broker->orders = [] { return std::vector<Order>{order("other", 1)}; };
    broker->ended = cancelled_all;
    refresh();
    EXPECT_EQ(broker->count("ended_orders chain-gone"), 0);
    EXPECT_EQ(t.gui->state.get()->orders, std::vector<Order>{order("other", 1)}) << "applied as a list all the same";

    broker->whole_answers = true;
    refresh();
    EXPECT_EQ(broker->count("ended_orders chain-gone"), 1);
}

// Naming the broker "dxtrade" alone stops the end query for an order the answer lacks.
TEST_F(RefreshTest, ABrokerWhoseListsComeOnItsStreamEndsNothing) {
    broker->name = "dxtrade";
    connect(snapshot_for("A1"));
    t.gui->working_orders.observe("A1", {order("gone", 1)});
    refresh();
    EXPECT_EQ(broker->count("ended_orders chain-gone"), 0);
}

}  // namespace
}  // namespace tallomir::testing
