// Refused orders reach the trader, and a gateway that stops answering is never passed off as working.

#include "error.h"
#include "ibkr_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

namespace tallomir {
namespace {

using namespace ibkr_test;
using fake_tws::FakeTws;

std::string error_text(const std::function<void()>& call) {
    try {
        call();
    } catch (const CoreError& error) {
        return error.detail();
    }
    return "(no error)";
}

class RefusalTest : public ::testing::Test {
protected:
    void start(IbkrTimings timings = fast_timings()) {
        fake.set_accounts({"DU111"});
        fake.set_pnl(std::nullopt);
        connection = connect_ibkr(ibkr_config(fake.port()), timings);
        events.emplace(connection.event_stream->start());
    }
    void TearDown() override {
        if (connection.broker) connection.broker->disconnect();
        if (events) {
            EXPECT_TRUE(wait_closed(*events));
        }
    }
    std::string place(double price, const std::string& symbol = "AAPL") const {
        return connection.broker->place_order(symbol, "SELL", "LIMIT", 25, price, "GTC", std::nullopt, std::nullopt);
    }
    struct Failure {
        std::optional<CoreError::Kind> kind;
        std::string text = "(no error)";
        bool outcome_unknown = false;
    };
    Failure place_failure(double price) const {
        try {
            place(price);
        } catch (const CoreError& error) {
            return {error.kind(), error.fmt(), error.outcome_unknown()};
        }
        return {};
    }
    static std::string unconfirmed_text(std::int64_t id) {
        return fmt::format("Order {} sent; TWS has not confirmed it yet \u2014 check the orders list", id);
    }
    // The next Orders event of the order updates, passing over the whole open-orders answers that follow
    // an unknown outcome; nothing when none comes in time.
    std::optional<event::Orders> next_update(std::chrono::milliseconds timeout = 3s) {
        auto event = next_event_of<event::Orders>(*events, timeout);
        while (event && event->answer_asked_at) event = next_event_of<event::Orders>(*events, timeout);
        return event;
    }
    Order next_order() {
        auto event = next_update();
        EXPECT_TRUE(event);
        if (!event || event->orders.size() != 1) return {};
        return event->orders.front();
    }

    StderrCapture err;
    FakeTws fake;
    BrokerConnection connection;
    std::optional<Receiver<BrokerEvent>> events;
};

TEST_F(RefusalTest, ARefusedOrderFailsThePlaceAndBecomesARejectedOrder) {
    struct Case {
        const char* name;
        fake_tws::OrderReaction reaction;
        std::string reason;
        std::string symbol = "AAPL";
    };
    const Case cases[] = {
        {"error then Inactive", fake_tws::OrderReaction::Reject, "Order rejected - Reason: fake gateway refused the order"},
        {"error alone", fake_tws::OrderReaction::RejectNoStatus, "Order rejected - Reason: fake gateway refused the order"},
        {"read-only API", fake_tws::OrderReaction::ReadOnly,
         "Error validating request.-'bN' : cause - The API interface is currently in Read-Only mode."},
        {"unknown symbol", fake_tws::OrderReaction::Auto, "No security definition has been found for the request",
         "AAPL!"},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.set_order_reaction(c.reaction);
        EXPECT_EQ(error_text([&] { place(101.5, c.symbol); }), "Order rejected: " + c.reason);
        const auto placed = fake.placed_orders();
        ASSERT_FALSE(placed.empty());
        const Order order = next_order();
        EXPECT_EQ(order.order_id, std::to_string(placed.back().order_id));
        EXPECT_EQ(order.order_chain_id, order.order_id);
        EXPECT_EQ(order.status, "REJECTED");
        EXPECT_EQ(order.reject_reason, c.reason);
        EXPECT_EQ(order.broker_notice, std::nullopt);
        EXPECT_EQ(order.instrument, c.symbol);
        EXPECT_EQ(order.side, "SELL");
        EXPECT_EQ(order.quantity, 25);
        EXPECT_EQ(order.order_type, "LIMIT");
        EXPECT_EQ(order.limit_price, 101.5);
        EXPECT_EQ(order.tif, "GTC");
        EXPECT_EQ(order.account, "DU111");
        // The Inactive status that may follow keeps it REJECTED with its reason.
        while (auto again = next_event_of<event::Orders>(*events, 200ms)) {
            ASSERT_EQ(again->orders.size(), 1u);
            EXPECT_EQ(again->orders[0].status, "REJECTED");
            EXPECT_EQ(again->orders[0].reject_reason, c.reason);
        }
    }
}

TEST_F(RefusalTest, AcceptedOrdersAreSubmittedAndUnansweredOnesUnconfirmed) {
    start();
    fake.set_order_reaction(fake_tws::OrderReaction::Rest);
    const std::string accepted = place(100);
    EXPECT_EQ(accepted, fmt::format("Order {} submitted", fake.placed_orders().back().order_id));
    EXPECT_EQ(next_order().status, "WORKING");

    // No word within the wait: the order went out and nobody knows more; a later refusal still arrives.
    fake.set_order_reaction(fake_tws::OrderReaction::Silent);
    const auto failure = place_failure(100);
    const auto id = fake.placed_orders().back().order_id;
    EXPECT_EQ(failure.kind, CoreError::Kind::Order);
    EXPECT_EQ(failure.text, unconfirmed_text(id));
    EXPECT_TRUE(failure.outcome_unknown);
    fake.push_error(id, 201, "Order rejected - Reason: late refusal");
    Order late = next_order();
    while (late.order_id && late.order_id != std::to_string(id)) late = next_order();  // the first order's reports
    EXPECT_EQ(late.order_id, std::to_string(id));
    EXPECT_EQ(late.status, "REJECTED");
    EXPECT_EQ(late.reject_reason, "Order rejected - Reason: late refusal");
}

TEST_F(RefusalTest, ANoticeAboutAnOrderIsNoRefusal) {
    struct Case {
        int code;
        std::string text;
    };
    const Case cases[] = {
        {10349, "Order TIF was set to DAY based on order preset."},
        {2109, "Order Event Warning: Attribute 'Outside Regular Trading Hours' is ignored based on the order type "
               "and destination. PlaceOrder is now being processed."},
        {399, "Order Message:\nSELL 25 AAPL NASDAQ.NMS\nWarning: your order will not be placed at the exchange "
              "until 2025-04-16 09:30:00 US/Eastern"},
    };
    start();
    fake.set_order_reaction(fake_tws::OrderReaction::NoticeThenAccept);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        fake.set_order_notice(c.code, c.text);
        const std::string answer = place(100);
        const auto id = fake.placed_orders().back().order_id;
        EXPECT_EQ(answer, fmt::format("Order {} submitted", id));
        // The open order and its status: the order as TWS reports it, the notice as its note.
        for (int report = 0; report < 2; ++report) {
            const Order order = next_order();
            EXPECT_EQ(order.order_id, std::to_string(id));
            EXPECT_EQ(order.status, "WORKING");
            EXPECT_EQ(order.broker_notice, c.text);
            EXPECT_EQ(order.reject_reason, std::nullopt);
        }
        // The order fills later and keeps its notice; it never carries a reason of refusal.
        fake.push_order_status({.order_id = id, .status = "Filled", .filled = "25", .remaining = "0",
                                .avg_fill_price = "100"});
        const Order filled = next_order();
        EXPECT_EQ(filled.status, "FILLED");
        EXPECT_EQ(filled.broker_notice, c.text);
        EXPECT_EQ(filled.reject_reason, std::nullopt);
    }
}

TEST_F(RefusalTest, AnOpenOrdersAnswerCarriesTwsWordOnEachOrderToo) {
    start();
    fake.set_order_reaction(fake_tws::OrderReaction::NoticeThenAccept);
    place(100);
    ASSERT_EQ(next_order().broker_notice, "Order TIF was set to DAY based on order preset.");
    // A refresh, or the answer after an unknown outcome, is no reason for the row or the log to lose it.
    const auto listed = connection.broker->get_orders().orders;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].status, "WORKING");
    EXPECT_EQ(listed[0].broker_notice, "Order TIF was set to DAY based on order preset.");
}

TEST_F(RefusalTest, ANoticeWithoutAStatusLeavesTheOrderUnconfirmed) {
    start();
    fake.set_order_reaction(fake_tws::OrderReaction::NoticeOnly);
    const auto failure = place_failure(100);
    const auto id = fake.placed_orders().back().order_id;
    EXPECT_EQ(failure.kind, CoreError::Kind::Order);
    EXPECT_EQ(failure.text, unconfirmed_text(id));
    EXPECT_TRUE(failure.outcome_unknown);
    // TWS's later word updates the order; the notice that came first is its note, never a refusal.
    fake_tws::OpenOrderSpec resting;
    resting.order_id = id;
    resting.account = "DU111";
    resting.status = "Submitted";
    fake.push_open_order(resting);
    const Order order = next_order();
    EXPECT_EQ(order.order_id, std::to_string(id));
    EXPECT_EQ(order.status, "WORKING");
    EXPECT_EQ(order.broker_notice, "Order TIF was set to DAY based on order preset.");
    EXPECT_EQ(order.reject_reason, std::nullopt);
}

TEST_F(RefusalTest, AFinalStatusBeforeAnyFillRefusesUnderAnyCode) {
    struct Case {
        const char* name;
        std::optional<std::pair<int, std::string>> notice;
        std::string status;
        std::string answer;
    };
    const Case cases[] = {
        {"a code TWS added later, then Inactive", std::make_pair(10999, std::string("Order held: new rule")),
         "Inactive", "Order rejected: Order held: new rule"},
        {"Cancelled alone", std::nullopt, "Cancelled", "Order rejected: TWS reports the order Cancelled"},
    };
    IbkrTimings timings = fast_timings();
    timings.order_first_word = 30s;  // the place waits for the status pushed below, however slow the machine
    start(timings);
    fake.set_order_reaction(fake_tws::OrderReaction::Silent);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t count = fake.placed_orders().size() + 1;
        auto placing = std::async(std::launch::async, [&] { return place_failure(100); });
        const auto placed = fake.wait_for_placed_order(5s, count);
        ASSERT_TRUE(placed);
        if (c.notice) fake.push_error(placed->order_id, c.notice->first, c.notice->second);
        fake.push_order_status({.order_id = placed->order_id, .status = c.status, .filled = "0", .remaining = "25"});
        const auto failure = placing.get();
        EXPECT_EQ(failure.kind, CoreError::Kind::Order);
        EXPECT_EQ(failure.text, c.answer);
        EXPECT_FALSE(failure.outcome_unknown) << "a refusal is a known outcome";
        const Order order = next_order();
        EXPECT_EQ(order.order_id, std::to_string(placed->order_id));
        EXPECT_EQ(order.status, "REJECTED");  // it never worked
        EXPECT_EQ(order.reject_reason, c.notice ? std::optional(c.notice->second) : std::nullopt);
        EXPECT_EQ(order.broker_notice, std::nullopt) << "TWS's word on a refused order is its reason";
    }
}

TEST_F(RefusalTest, StatusAloneForOurOrderIsShownAndOthersAreNot) {
    start();
    fake.set_order_reaction(fake_tws::OrderReaction::Silent);
    const auto unanswered = place_failure(100);
    const auto id = fake.placed_orders().back().order_id;
    EXPECT_EQ(unanswered.text, unconfirmed_text(id));
    // Inactive with no open order and no notice: TWS's word for a refused order.
    fake.push_order_status({.order_id = id, .status = "Inactive", .filled = "0", .remaining = "25"});
    const Order order = next_order();
    EXPECT_EQ(order.order_id, std::to_string(id));
    EXPECT_EQ(order.status, "REJECTED");
    EXPECT_EQ(order.reject_reason, std::nullopt);
    EXPECT_EQ(order.instrument, "AAPL");

    // Not an order of this client: an error or a status alone gives nothing to show.
    fake.push_error(id + 500, 201, "Order rejected - Reason: not ours");
    fake.push_order_status({.order_id = id + 501, .status = "Inactive"});
    // A warning about our order changes nothing either.
    fake.push_error(id, 399, "Order message warning");
    EXPECT_FALSE(next_update(300ms));
}

TEST_F(RefusalTest, AFillDuringARefreshReachesTheOrderUpdates) {
    start();
    fake.set_order_reaction(fake_tws::OrderReaction::Rest);
    place(100);
    const auto id = fake.placed_orders().back().order_id;
    EXPECT_EQ(next_order().status, "WORKING");
    fake_tws::OpenOrderSpec resting;
    resting.order_id = id;
    resting.account = "DU111";
    resting.status = "Submitted";
    fake.set_open_orders({{.open_order = resting}}, /*send_end=*/false);
    auto refresh = std::async(std::launch::async, [&] { return connection.broker->get_orders(); });
    ASSERT_TRUE(fake.wait_for(16, 2s, 2));  // connect asked once; this is the refresh
    fake.push_order_status({.order_id = id, .status = "Filled", .filled = "25", .remaining = "0",
                            .avg_fill_price = "100"});
    fake.send_fields({"53", "1"});
    for (;;) {
        const Order order = next_order();
        if (order.status == "FILLED" || order.status == std::nullopt) {
            EXPECT_EQ(order.status, "FILLED");
            break;
        }
    }
    EXPECT_FALSE(refresh.get().orders.empty());
}

TEST_F(RefusalTest, AnOrderOnAConnectionKnownDeadSaysNotConnected) {
    IbkrTimings timings = fast_timings();
    timings.tws.keep_alive_idle = 100ms;
    timings.tws.keep_alive_answer = 300ms;
    start(timings);
    fake.black_hole();
    EXPECT_TRUE(wait_closed(*events, 10s)) << "the lost connection ends every thread";
    events.reset();
    EXPECT_EQ(error_text([&] { place(100); }),
              "Failed to place order: not connected to TWS/Gateway (the connection is closed)");
    EXPECT_TRUE(fake.placed_orders().empty());
}

TEST(ConnectBound, ASilentGatewayFailsConnectWithinOneWait) {
    FakeTws fake;
    fake.set_accounts({"DU111"});
    fake.set_unanswered_requests({61, 16, 62});
    IbkrTimings timings = fast_timings();
    timings.connect_answers = 500ms;
    StderrCapture err;
    try {
        connect_ibkr(ibkr_config(fake.port()), timings);
        FAIL();
    } catch (const CoreError& error) {
        EXPECT_EQ(error.detail(), fmt::format("TWS did not answer the positions, open-orders or account-summary "
                                              "request within 500 ms (TWS/Gateway at 127.0.0.1:{} may be busy or "
                                              "stalled)",
                                              fake.port()));
    }
    EXPECT_TRUE(fake.wait_for_sessions_closed(30s));
}

TEST(ConnectBound, AGatewayThatAnswersSomeRequestsConnectsWithWhatCame) {
    FakeTws fake;
    fake.set_accounts({"DU111"});
    fake.set_positions({{.account = "DU111", .con_id = 1, .symbol = "AAPL", .position = "3", .avg_cost = "1"}});
    fake.set_unanswered_requests({16, 62});
    IbkrTimings timings = fast_timings();
    timings.connect_answers = 500ms;
    StderrCapture err;
    auto connection = connect_ibkr(ibkr_config(fake.port()), timings);
    EXPECT_EQ(connection.snapshot.positions.size(), 1u);
    EXPECT_TRUE(connection.snapshot.orders.empty());
    EXPECT_FALSE(connection.snapshot.metrics);
    connection.broker->disconnect();
}

TEST(ConnectBound, AGatewayGoneSilentAfterTheHandshakeFailsConnect) {
    FakeTws fake;
    fake.set_accounts({"DU111"});
    // The handshake and the managed accounts get through, then the line goes dead.
    fake.set_unanswered_requests({61, 16, 62});
    IbkrTimings timings = fast_timings();
    timings.tws.keep_alive_idle = 100ms;
    timings.tws.keep_alive_answer = 200ms;
    timings.connect_answers = 10s;
    StderrCapture err;
    auto connecting = std::async(std::launch::async, [&] { return connect_ibkr(ibkr_config(fake.port()), timings); });
    ASSERT_TRUE(fake.wait_for(61, 5s));
    fake.black_hole();
    try {
        connecting.get();
        FAIL();
    } catch (const CoreError& error) {
        EXPECT_EQ(error.detail(), fmt::format("TWS did not answer: the connection to TWS/Gateway at 127.0.0.1:{} "
                                              "ended while the account was read",
                                              fake.port()));
    }
}

}  // namespace
}  // namespace tallomir
