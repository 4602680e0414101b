// Order commands whose outcome TWS leaves open, and what the program asks TWS for afterwards: the open
// orders after an unknown outcome, the positions after an execution of ours.

#include "error.h"
#include "ibkr/event_stream.h"
#include "ibkr_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace tallomir {
namespace {

using namespace ibkr_test;
using fake_tws::CancelReaction;
using fake_tws::FakeTws;
using fake_tws::OrderReaction;

constexpr int kReqAllOpenOrders = 16;
constexpr int kReqPositions = 61;
constexpr int kReqExecutions = 7;

// The error of `call`, which must throw one.
CoreError error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const CoreError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return CoreError::config("no error");
}

// ---- The cancel's answer ----

TEST(UnconfirmedCancel, SilenceIsAnUnknownOutcomeWhileARefusalKeepsItsWords) {
    struct Case {
        CancelReaction reaction;
        bool unknown;
        std::string text;  // as the trader reads it (a prefix for the refusals)
    };
    const Case cases[] = {
        {CancelReaction::Silent, true,
         "Cancel of order 44 sent; TWS has not confirmed it yet \u2014 check the orders list"},
        {CancelReaction::NotFound, false,
         "config error: Failed to cancel order: OrderId 44 that needs to be cancelled is not found"},
        {CancelReaction::NotCancellable, false,
         "config error: Failed to cancel order: OrderId 44 that needs to be cancelled cannot"},
    };
    FakeTws fake;
    auto connection = connect_ibkr(ibkr_config(fake.port()), fast_timings());
    for (const auto& c : cases) {
        fake.set_cancel_reaction(c.reaction);
        const CoreError error = error_of([&] { connection.broker->cancel_order("DU1234567", "44"); });
        EXPECT_EQ(error.outcome_unknown(), c.unknown) << c.text;
        if (c.unknown) EXPECT_EQ(error.fmt(), c.text);
        else EXPECT_EQ(error.fmt().rfind(c.text, 0), 0u) << error.fmt();
    }
    connection.broker->disconnect();
}

TEST(UnconfirmedCancel, ACancelWhoseConnectionEndsBeforeTheAnswerIsAnUnknownOutcome) {
    FakeTws fake;
    fake.set_cancel_reaction(CancelReaction::Silent);
    auto timings = fast_timings();
    timings.cancel_confirmation = 60s;  // only the lost connection can end the wait
    auto connection = connect_ibkr(ibkr_config(fake.port()), timings);
    std::thread closer([&] {
        if (fake.wait_for(4, 30s)) fake.close_sessions();
    });
    const CoreError error = error_of([&] { connection.broker->cancel_order("DU1234567", "45"); });
    closer.join();
    EXPECT_TRUE(error.outcome_unknown());
    EXPECT_EQ(error.fmt().rfind("Cancel of order 45 status unknown: ", 0), 0u) << error.fmt();
    connection.broker->disconnect();
}

// ---- What is asked for afterwards ----

// A connection with its event stream running and a position poll far beyond every wait of these tests:
// whatever TWS is asked for in them was asked out of turn.
struct FollowUpSession {
    explicit FollowUpSession(OrderReaction reaction) {
        fake.set_accounts({"DU111"});
        fake.set_pnl(std::nullopt);
        fake.set_order_reaction(reaction);
        auto timings = fast_timings();
        timings.poll_period = std::chrono::minutes(10);
        timings.poll_step = 100ms;
        connection = connect_ibkr(ibkr_config(fake.port()), timings);
        events.emplace(connection.event_stream->start());
    }
    ~FollowUpSession() {
        connection.broker->disconnect();
        EXPECT_TRUE(wait_closed(*events, 30s));
    }

    std::string place(const std::string& side, const std::string& type, double quantity,
                      std::optional<std::string> position_effect = std::nullopt) {
        const std::optional<double> price = type == "LIMIT" ? std::optional<double>(10.0) : std::nullopt;
        return connection.broker->place_order("AAPL", side, type, quantity, price, "DAY", position_effect,
                                              std::nullopt);
    }
    std::int64_t last_placed_id() const { return fake.placed_orders().back().order_id; }
    std::size_t received(int message_id) const { return fake.received_with_id(message_id).size(); }

    // The next Orders event about `order_id`; nothing when none comes in time.
    std::optional<Order> next_report_of(std::int64_t order_id) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto orders = next_event_of<event::Orders>(*events, 1s);
            if (!orders) continue;
            for (const Order& order : orders->orders) {
                if (order.order_id == std::to_string(order_id)) return order;
            }
        }
        return std::nullopt;
    }

    FakeTws fake;
    BrokerConnection connection;
    std::optional<Receiver<BrokerEvent>> events;
};

TEST(FollowUps, EveryUnknownOutcomeAsksForTheOpenOrdersAndTheirAnswerReachesTheOrders) {
    // Each command leaves TWS holding an order of which it has said nothing since: only its answer to a
    // request for the open orders can bring the order's row.
    struct Case {
        const char* name;
        OrderReaction reaction;
        std::function<void(FollowUpSession&)> command;  // throws the unknown outcome
    };
    const Case cases[] = {
        {"an order TWS takes without a word", OrderReaction::Unreported,
         [](FollowUpSession& s) { s.place("BUY", "LIMIT", 1); }},
        {"a close TWS takes without a word", OrderReaction::Unreported,
         [](FollowUpSession& s) { s.place("SELL", "LIMIT", 1, "CLOSING"); }},
        {"a cancel TWS never answers", OrderReaction::Rest,
         [](FollowUpSession& s) {
             s.place("BUY", "LIMIT", 1);
             const std::int64_t id = s.last_placed_id();
             // The order's own reports (its open order, its status) are in before the cancel goes out.
             ASSERT_TRUE(s.next_report_of(id));
             ASSERT_TRUE(s.next_report_of(id));
             s.fake.set_cancel_reaction(CancelReaction::Silent);
             s.connection.broker->cancel_order("DU111", std::to_string(id));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FollowUpSession session(c.reaction);
        const std::size_t asked_before = session.received(kReqAllOpenOrders);
        const CoreError error = error_of([&] { c.command(session); });
        ASSERT_TRUE(error.outcome_unknown()) << error.fmt();
        EXPECT_TRUE(session.fake.wait_for(kReqAllOpenOrders, 30s, asked_before + 1))
            << "the open orders are asked for again";
        const auto report = session.next_report_of(session.last_placed_id());
        ASSERT_TRUE(report) << "TWS's answer reaches the orders";
        EXPECT_EQ(report->status, "WORKING");
    }
}

TEST(FollowUps, TheAnswerAfterAnUnknownOutcomeGoesOnWholeWithTheTimeItWasAsked) {
    // A cancel TWS carries out without a word: only the answer's lack of the order tells that it ended.
    FollowUpSession session(OrderReaction::Rest);
    session.place("BUY", "LIMIT", 1);
    const std::int64_t id = session.last_placed_id();
    ASSERT_TRUE(session.next_report_of(id));
    session.fake.set_cancel_reaction(CancelReaction::Unreported);
    const auto before = std::chrono::steady_clock::now();
    const std::size_t asked_before = session.received(kReqAllOpenOrders);
    const CoreError error = error_of([&] { session.connection.broker->cancel_order("DU111", std::to_string(id)); });
    ASSERT_TRUE(error.outcome_unknown()) << error.fmt();

    std::optional<event::Orders> answer;
    while (!answer) {
        auto orders = next_event_of<event::Orders>(*session.events, 30s);
        ASSERT_TRUE(orders) << "the answer comes as an event";
        if (orders->answer_asked_at) answer = std::move(orders);
    }
    EXPECT_EQ(answer->account_id, "DU111");
    EXPECT_TRUE(answer->orders.empty()) << "TWS no longer lists the order";
    EXPECT_GE(*answer->answer_asked_at, before);
    EXPECT_EQ(session.received(kReqAllOpenOrders), asked_before + 1);
    EXPECT_EQ(session.received(kReqExecutions), 0u) << "no order of unknown outcome to look for";
}

TEST(FollowUps, AnOrderTwsFillsWithoutAWordAppearsFilledFromItsExecutions) {
    FollowUpSession session(OrderReaction::FillUnreported);
    const CoreError error = error_of([&] { session.place("BUY", "MARKET", 90); });
    ASSERT_TRUE(error.outcome_unknown()) << error.fmt();
    const auto report = session.next_report_of(session.last_placed_id());
    ASSERT_TRUE(report) << "the executions bring the order";
    EXPECT_EQ(report->status, "FILLED");
    EXPECT_EQ(report->order_type, "MARKET");
    EXPECT_EQ(report->side, "BUY");
    EXPECT_EQ(report->instrument, "AAPL");
    EXPECT_EQ(report->quantity, 90);
    EXPECT_EQ(report->filled_quantity, 90);
    EXPECT_EQ(report->average_price, 187.5);
    EXPECT_EQ(session.received(kReqExecutions), 1u);

    // Settled once: a later answer asks for no executions again.
    session.fake.set_order_reaction(OrderReaction::Unreported);
    error_of([&] { session.place("BUY", "LIMIT", 1); });
    ASSERT_TRUE(session.next_report_of(session.last_placed_id()));
    EXPECT_EQ(session.received(kReqExecutions), 1u);
}

TEST(FollowUps, AnExecutionOfOursBringsThePositionsWithoutWaitingForThePoll) {
    FollowUpSession session(OrderReaction::Fill);
    session.fake.set_positions({{.account = "DU111", .con_id = 265598, .symbol = "AAPL", .position = "100",
                                 .avg_cost = "180.25"},
                                {.account = "DU111", .con_id = 76792991, .symbol = "TSLA", .position = "-20",
                                 .avg_cost = "245.1"}});
    const std::size_t polls_before = session.received(kReqPositions);
    // The close fills at once: execution, statuses, commission; TWS's position of AAPL is 0 from then on.
    session.place("SELL", "MARKET", 100, "CLOSING");
    EXPECT_TRUE(session.fake.wait_for(kReqPositions, 30s, polls_before + 1));
    const auto positions = next_event_of<event::Positions>(*session.events, 30s);
    ASSERT_TRUE(positions);
    ASSERT_EQ(positions->positions.size(), 1u) << "the closed position has left the list";
    EXPECT_EQ(positions->positions.front().symbol, "TSLA");
}

}  // namespace
}  // namespace tallomir
