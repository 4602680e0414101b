// The three threads of a connection: order updates, the position poller and the P&L thread.

#include "error.h"
#include "ibkr/event_stream.h"
#include "ibkr_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tallomir {
namespace {

using namespace ibkr_test;
using fake_tws::FakeTws;

// One exit line per thread; tests count each one to check that every thread ended, and ended once.
const char* const kExitLines[] = {"[ibkr] position polling thread exited", "[ibkr] order stream thread exited",
                                  "[ibkr] P&L stream thread exited"};

class EventStreamTest : public ::testing::Test {
protected:
    // Setup lives here, not in a constructor, so a test can set the fake's positions or summary
    // and pick its timings before the threads start.
    void start(IbkrTimings timings = fast_timings(), std::optional<std::string> account = std::nullopt) {
        fake.set_accounts({"DU111", "DU222"});
        fake.set_pnl(std::nullopt);
        connection = connect_ibkr(ibkr_config(fake.port(), std::move(account)), timings);
        events.emplace(connection.event_stream->start());
    }
    // Disconnect first, then check that the channel closes; a test that reset events skips the
    // wait.
    void TearDown() override {
        if (connection.broker) connection.broker->disconnect();
        if (events) {
            EXPECT_TRUE(wait_closed(*events)) << "every thread ends after disconnect";
        }
    }
    // Valid only after start, which fills events.
    Receiver<BrokerEvent>& stream() { return *events; }

    // Members are destroyed in reverse order of declaration, so err is the last to go.
    StderrCapture err;  // first: it outlives the threads' last lines
    FakeTws fake;
    BrokerConnection connection;
    // Empty until start, and emptied again by the test that drops the receiver.
    std::optional<Receiver<BrokerEvent>> events;
};

// On a missing or empty event it returns an empty Order, so the calling test goes on to its other
// checks instead of crashing.
Order only_order(const std::optional<event::Orders>& event) {
    EXPECT_TRUE(event);
    if (!event) return {};
    EXPECT_EQ(event->orders.size(), 1u);
    return event->orders.empty() ? Order{} : event->orders.front();
}

// ---- Order updates ----

TEST_F(EventStreamTest, EachReportGivesAOneOrderEvent) {
    start();
    // Six reports for order 9, of which only the open order and the two statuses are expected to
    // make events.
    fake.push_open_order(open_order(9, "PreSubmitted"));
    fake.push_order_status(order_status(9, "Submitted", "0", "100"));
    fake.push_execution({.order_id = 9});
    fake.push_commission({});
    fake.push_error(9, 399, "Order message warning");
    fake.push_order_status(order_status(9, "Filled", "100", "0", "50.25"));

    const Order pending = only_order(next_event_of<event::Orders>(stream()));
    EXPECT_EQ(pending.order_id, "9");
    // PreSubmitted maps to PENDING, and an open order alone carries no filled quantity.
    EXPECT_EQ(pending.status, "PENDING");
    EXPECT_EQ(pending.filled_quantity, std::nullopt);
    const Order working = only_order(next_event_of<event::Orders>(stream()));
    // Submitted maps to WORKING, with 0 filled and 100 remaining taken from the status.
    EXPECT_EQ(working.status, "WORKING");
    EXPECT_EQ(working.filled_quantity, 0);
    EXPECT_EQ(working.remaining_quantity, 100);
    EXPECT_EQ(working.average_price, std::nullopt);
    const Order filled = only_order(next_event_of<event::Orders>(stream()));
    EXPECT_EQ(filled.status, "FILLED");
    EXPECT_EQ(filled.filled_quantity, 100);
    EXPECT_EQ(filled.average_price, 50.25);
    // The 200 ms window checks that the execution, the commission and the 399 notice made no
    // event.
    EXPECT_FALSE(next_event_of<event::Orders>(stream(), 200ms)) << "executions and notices give nothing";
}

TEST_F(EventStreamTest, StatusBeforeItsOrderWaitsForTheOrder) {
    start();
    // A status for an order not yet seen is held, with no event, until the open order arrives.
    fake.push_order_status(order_status(11, "Submitted", "0", "100"));
    EXPECT_FALSE(next_event_of<event::Orders>(stream(), 200ms));
    fake.push_open_order(open_order(11, "PreSubmitted"));
    const Order order = only_order(next_event_of<event::Orders>(stream()));
    // The held Submitted status wins over the open order's own PreSubmitted, giving WORKING with
    // 100 remaining.
    EXPECT_EQ(order.status, "WORKING");
    EXPECT_EQ(order.remaining_quantity, 100);
}

TEST_F(EventStreamTest, ReplacedOpenOrderKeepsTheLatestStatus) {
    start();
    fake.push_open_order(open_order(9, "Submitted", "DU111", "50.0"));
    fake.push_order_status(order_status(9, "Submitted", "10", "90"));
    fake.push_open_order(open_order(9, "Submitted", "DU111", "51.0"));
    fake.push_order_status(order_status(9, "Filled", "100", "0", "51"));
    // The events for the first open order and its status are skipped.
    only_order(next_event_of<event::Orders>(stream()));
    only_order(next_event_of<event::Orders>(stream()));
    const Order replaced = only_order(next_event_of<event::Orders>(stream()));
    EXPECT_EQ(replaced.limit_price, 51.0);
    // The replacement carries the new price 51.0 and keeps the 10 filled from the status before
    // it.
    EXPECT_EQ(replaced.filled_quantity, 10);
    const Order filled = only_order(next_event_of<event::Orders>(stream()));
    EXPECT_EQ(filled.limit_price, 51.0);
    EXPECT_EQ(filled.status, "FILLED");
}

TEST_F(EventStreamTest, OrdersGoUnderTheCurrentAccount) {
    start();
    fake.push_open_order(open_order(5, "Submitted", "DU222", "1.0"));
    auto event = next_event_of<event::Orders>(stream());
    ASSERT_TRUE(event);
    // The event is filed under the connection's current account, while each order keeps the
    // account TWS gave it.
    EXPECT_EQ(event->account_id, "DU111");
    EXPECT_EQ(event->orders.at(0).account, "DU222");

    // The AccountSwitched event comes first; only the orders after it go under DU222.
    connection.broker->switch_account("DU222");
    auto switched = next_event_of<event::AccountSwitched>(stream());
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->account_id, "DU222");
    fake.push_open_order(open_order(6, "Submitted"));
    event = next_event_of<event::Orders>(stream());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->account_id, "DU222");
}

TEST_F(EventStreamTest, HandEnteredOrdersDoNotMerge) {
    start();
    // Two orders with id 0 differ only in perm id, and their shared id must not merge them.
    auto first = open_order(0, "Submitted");
    first.perm_id = 1;
    auto second = open_order(0, "Submitted");
    second.perm_id = 2;
    fake.push_open_order(first);
    fake.push_open_order(second);
    auto status = order_status(0, "Filled", "100", "0", "3");
    status.perm_id = 1;
    // This status carries perm id 1, so only the first order takes it.
    fake.push_order_status(status);
    EXPECT_EQ(only_order(next_event_of<event::Orders>(stream())).order_chain_id, "perm:1");
    EXPECT_EQ(only_order(next_event_of<event::Orders>(stream())).order_chain_id, "perm:2");
    const Order filled = only_order(next_event_of<event::Orders>(stream()));
    EXPECT_EQ(filled.order_chain_id, "perm:1");
    EXPECT_EQ(filled.status, "FILLED");
}

// ---- Position poller ----

TEST_F(EventStreamTest, PollerSendsPositionsEveryPeriodAndNothingBefore) {
    fake.set_positions({{.account = "DU111", .con_id = 1, .symbol = "AAPL", .position = "3", .avg_cost = "10"}});
    auto timings = fast_timings();
    timings.poll_period = 400ms;
    const auto started = std::chrono::steady_clock::now();
    start(timings);
    auto first = next_event_of<event::Positions>(stream());
    ASSERT_TRUE(first);
    // 350 ms, a little under the 400 ms period, allows for timer slack while still showing that
    // nothing came before a period had passed.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 350ms);
    EXPECT_EQ(first->account_id, "DU111");
    ASSERT_EQ(first->positions.size(), 1u);

    // The next poll finds no positions and must still send an empty list.
    fake.set_positions({});
    auto empty = next_event_of<event::Positions>(stream());
    ASSERT_TRUE(empty) << "an account without positions still gets its list";
    EXPECT_TRUE(empty->positions.empty());

    // Polls after the switch read DU222.
    connection.broker->switch_account("DU222");
    auto moved = next_event_of<event::Positions>(stream());
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->account_id, "DU222");
}

TEST_F(EventStreamTest, FailedPollSendsNothing) {
    // With no end sent, the positions answer stays unfinished, so each poll runs out the 200 ms
    // request limit.
    fake.set_positions({{.account = "DU111", .con_id = 1, .symbol = "AAPL", .position = "3", .avg_cost = "10"}},
                       /*send_end=*/false);
    auto timings = fast_timings();
    timings.tws.request = 200ms;
    timings.poll_period = 100ms;
    timings.poll_step = 20ms;
    start(timings);
    // A failed poll sends nothing at all, not an empty list, and logs the failure instead.
    EXPECT_FALSE(next_event_of<event::Positions>(stream(), 800ms));
    EXPECT_GE(err.count("[ibkr] failed to fetch positions: TWS did not complete the answer in time"), 1u);
}

TEST_F(EventStreamTest, ShutdownEndsEveryThreadWithItsLine) {
    // A poll period far beyond the wait below: the threads can only end in time through the shutdown flag,
    // which they look at every poll step.
    auto timings = fast_timings();
    timings.poll_period = std::chrono::minutes(10);
    timings.poll_step = 100ms;
    start(timings);
    connection.broker->disconnect();
    EXPECT_TRUE(wait_closed(stream(), 60s));
    for (const char* line : kExitLines) EXPECT_EQ(err.count(line), 1u) << line;
    // The fake's sessions close too once the client disconnects.
    EXPECT_TRUE(fake.wait_for_sessions_closed(30s));
}

TEST_F(EventStreamTest, TheShutdownFlagAloneEndsThePollerAndTheOrderStream) {
    // The connection stays open and the next poll is minutes away: the flag, looked at every poll step
    // and every idle turn, is the only thing that can end the two threads.
    auto timings = fast_timings();
    timings.poll_period = std::chrono::minutes(10);
    timings.poll_step = 100ms;
    start(timings);
    // Sets the shutdown flag directly and leaves the connection open.
    ibkr(connection).shutdown_flag()->store(true);
    EXPECT_TRUE(err.wait_for_line("[ibkr] position polling thread exited", 60s));
    EXPECT_TRUE(err.wait_for_line("[ibkr] order stream thread exited", 60s));
    // The client is still connected and the fake still has its one session, so the flag alone
    // ended the two threads.
    EXPECT_TRUE(connection.broker && ibkr(connection).current_client()->is_connected());
    EXPECT_EQ(fake.open_sessions(), 1);
    // The P&L thread does not read the flag: it ends with its subscription, at the disconnect below.
    EXPECT_EQ(err.count("[ibkr] P&L stream thread exited"), 0u);
}

TEST_F(EventStreamTest, LostConnectionClosesTheChannel) {
    start();
    // The fake closes its sessions without any disconnect from the client; all three threads must
    // still end and close the channel.
    fake.close_sessions();
    EXPECT_TRUE(wait_closed(stream()));
    for (const char* line : kExitLines) EXPECT_EQ(err.count(line), 1u) << line;
}

TEST_F(EventStreamTest, ThreadsEndWhenTheReceiverIsGone) {
    start();
    // Waits until the fake has received message id 92, as the P&L tests do before they push
    // updates.
    ASSERT_TRUE(fake.wait_for(92, 30s));
    // Dropping the receiver leaves events empty, so TearDown skips its wait.
    events.reset();
    // Gives the order and P&L threads something to forward to the dropped receiver; each is still
    // expected to log its exit.
    fake.push_open_order(open_order(1, "Submitted"));
    fake.push_pnl_all({"1", "2", "3"});
    for (const char* line : kExitLines) EXPECT_TRUE(err.wait_for_line(line)) << line;
}

// ---- P&L ----

TEST_F(EventStreamTest, PnlUpdatesAreLaidOverAFreshSummary) {
    // The summary is set before start; each P&L event is laid over it.
    fake.set_account_summary({{"DU111", "NetLiquidation", "1000", "USD"}, {"DU111", "UnrealizedPnL", "77", "USD"}});
    start();
    ASSERT_TRUE(fake.wait_for(92, 30s));
    struct Case {
        fake_tws::PnlSpec pnl;
        std::optional<double> open_pl;
        double closed_pl;
    };
    // PnlSpec goes daily, unrealized, realized: {5, 12.5, -3} gives day net 5, open 12.5 in place
    // of the summary's 77, and closed -3. The second row comes out as no open P&L and zero closed,
    // as missing figures do in PnlMetrics below.
    const Case cases[] = {
        {{"5", "12.5", "-3"}, 12.5, -3.0},
        {{"5", "1.7976931348623157E308", "1.7976931348623157E308"}, std::nullopt, 0.0},
    };
    for (const auto& c : cases) {
        fake.push_pnl_all(c.pnl);
        auto event = next_event_of<event::AccountMetrics>(stream());
        ASSERT_TRUE(event);
        EXPECT_EQ(event->account_id, "DU111");
        // Net liquidation, 1000, comes from the summary and P&L never touches it.
        EXPECT_EQ(event->metrics.net_liquidation, 1000);
        EXPECT_EQ(event->metrics.open_pl, c.open_pl);
        EXPECT_EQ(event->metrics.day_closed_pl, c.closed_pl);
        EXPECT_EQ(event->metrics.day_net_pl, 5);
        // Neither P&L nor this summary gives these two figures, so both stay empty.
        EXPECT_FALSE(event->metrics.settled_funds || event->metrics.day_open_pl);
    }
}

TEST_F(EventStreamTest, PnlWithoutSummaryCarriesOnlyItsOwnFigures) {
    start();
    ASSERT_TRUE(fake.wait_for(92, 30s));
    fake.push_pnl_all({"1", "2", "3"});
    auto event = next_event_of<event::AccountMetrics>(stream());
    ASSERT_TRUE(event);
    // With no summary rows only the three P&L figures are set: daily 1 as day net, unrealized 2 as
    // open, realized 3 as closed.
    AccountMetrics expected;
    expected.open_pl = 2;
    expected.day_closed_pl = 3;
    expected.day_net_pl = 1;
    EXPECT_EQ(event->metrics, expected);
}

TEST_F(EventStreamTest, PnlFollowsASwitchOfAccount) {
    fake.set_account_summary({{"DU222", "NetLiquidation", "2222", "USD"}});
    start();
    ASSERT_TRUE(fake.wait_for(92, 30s));
    connection.broker->switch_account("DU222");
    // After the switch the fake must see message 92 a second time and then message 93.
    ASSERT_TRUE(fake.wait_for(92, 2s, 2));
    ASSERT_TRUE(fake.wait_for(93, 30s));
    // The fake records the cancel before it drops the subscription: give it a moment to catch up.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (fake.active_pnl_requests().size() != 1u && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(fake.active_pnl_requests().size(), 1u);
    fake.push_pnl_all({"1", "2", "3"});
    auto event = next_event_of<event::AccountMetrics>(stream());
    ASSERT_TRUE(event);
    // The update is filed under DU222 and laid over DU222's summary, 2222.
    EXPECT_EQ(event->account_id, "DU222");
    EXPECT_EQ(event->metrics.net_liquidation, 2222);
}

TEST(PnlMetrics, DailyRealizedAndUnrealizedOverTheSummary) {
    AccountMetrics summary;
    summary.available_funds = 1;
    summary.open_pl = 99;
    summary.day_closed_pl = 98;
    summary.net_liquidation = 2;
    // A missing unrealized clears the summary's open P&L of 99 rather than keeping it, and a
    // missing realized gives 0, not 98; daily 5 becomes day net and the other summary fields pass
    // through.
    const auto metrics = pnl_metrics({.daily = 5, .unrealized = std::nullopt, .realized = std::nullopt}, summary);
    EXPECT_EQ(metrics.available_funds, 1);
    EXPECT_EQ(metrics.net_liquidation, 2);
    EXPECT_EQ(metrics.open_pl, std::nullopt);
    EXPECT_EQ(metrics.day_closed_pl, 0.0);
    EXPECT_EQ(metrics.day_net_pl, 5);
}

}  // namespace
}  // namespace tallomir
