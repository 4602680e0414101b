// A position is closed once: while a closing order for the symbol works, or a close was sent and the
// broker has not reported it yet, another close sends nothing.

#include "closing_orders.h"
#include "command_fixture.h"

#include <variant>

namespace tallomir::test {
namespace {

constexpr const char* kRefusal = "A closing order for aapl is still working: nothing was sent";

Order reported(std::string key, std::optional<std::string> status, std::optional<std::string> side,
               std::string symbol = "AAPL") {
    Order o;
    o.order_chain_id = std::move(key);
    o.instrument = std::move(symbol);
    o.status = std::move(status);
    o.side = std::move(side);
    return o;
}

Order with_leg(Order order, std::string effect) {
    OrderLeg leg;
    leg.position_effect = std::move(effect);
    order.legs = std::vector<OrderLeg>{leg};
    return order;
}

bool refused(ClosingOrders& closes, double quantity = 100, const std::string& account = "A1") {
    auto reserved = closes.begin(account, "AAPL", quantity, "aapl");
    if (auto* text = std::get_if<std::string>(&reserved)) {
        EXPECT_EQ(*text, kRefusal);
        return true;
    }
    closes.finish(std::get<ClosingOrders::Ticket>(reserved), ClosingOrders::Sent::No);
    return false;
}

TEST(ClosingOrders, AWorkingOrderOnTheClosingSideRefusesTheClose) {
    struct Case {
        const char* what;
        Order order;
        double held;
        bool refuses;
    };
    Order final_by_flag = reported("k", "WORKING", "SELL");
    final_by_flag.final_status = true;
    const Case cases[] = {
        {"working sell of a long position", reported("k", "WORKING", "SELL"), 100, true},
        {"working buy of a short position", reported("k", "WORKING", "BUY"), -100, true},
        {"pending, as TWS reports it first", reported("k", "PENDING", "SELL"), 100, true},
        {"just placed, no status yet", reported("k", std::nullopt, "SELL"), 100, true},
        {"no side: it may close", reported("k", "WORKING", std::nullopt), 100, true},
        {"a closing leg on the other side", with_leg(reported("k", "WORKING", "BUY"), "CLOSING"), 100, true},
        {"working buy of a long position", reported("k", "WORKING", "BUY"), 100, false},
        {"an opening leg", with_leg(reported("k", "WORKING", "SELL"), "OPENING"), 100, false},
        {"filled", reported("k", "FILLED", "SELL"), 100, false},
        {"completed", reported("k", "COMPLETED", "SELL"), 100, false},
        {"cancelled", reported("k", "CANCELLED", "SELL"), 100, false},
        {"rejected", reported("k", "REJECTED", "SELL"), 100, false},
        {"final by its flag", final_by_flag, 100, false},
        {"another symbol", reported("k", "WORKING", "SELL", "MSFT"), 100, false},
        {"the symbol in other letter case", reported("k", "WORKING", "SELL", "aapl"), 100, true},
    };
    for (const Case& c : cases) {
        ClosingOrders closes;
        closes.observe("A1", {c.order});
        EXPECT_EQ(refused(closes, c.held), c.refuses) << c.what;
        EXPECT_FALSE(refused(closes, c.held, "A2")) << c.what << ", on another account";
    }
}

TEST(ClosingOrders, AnOrderWorksUntilItsFinalReportAlsoWhenLaterBatchesLeaveItOut) {
    ClosingOrders closes;
    closes.observe("A1", {reported("c1", "WORKING", "SELL")});
    // A batch holds only the orders that changed: the working close is not in it, and still works.
    closes.observe("A1", {reported("other", "FILLED", "BUY", "MSFT")});
    EXPECT_TRUE(refused(closes));
    closes.observe("A1", {reported("c1", "CANCELLED", "SELL")});
    EXPECT_FALSE(refused(closes));
    closes.observe("A1", {reported("c2", "WORKING", "SELL")});
    closes.reset();  // a new connection
    EXPECT_FALSE(refused(closes));
}

class SentClose : public ::testing::Test {
protected:
    ClosingOrders::Ticket send(double quantity = 100) {
        auto reserved = closes.begin("A1", "AAPL", quantity, "aapl");
        EXPECT_TRUE(std::holds_alternative<ClosingOrders::Ticket>(reserved));
        return std::get<ClosingOrders::Ticket>(reserved);
    }

    ClosingOrders::Clock::time_point now{};
    ClosingOrders closes{std::chrono::seconds(30), [this] { return now; }};
};

TEST_F(SentClose, CountsWhileItsAnswerIsPendingAndIsFreedWhenNothingWentOut) {
    const auto ticket = send();
    EXPECT_TRUE(refused(closes));
    EXPECT_TRUE(refused(closes, 50));  // also when the position changes meanwhile
    closes.finish(ticket, ClosingOrders::Sent::No);
    EXPECT_FALSE(refused(closes));
}

TEST_F(SentClose, CountsAfterItsAnswerUntilThePositionMovesOrItsBoundPasses) {
    for (const auto sent : {ClosingOrders::Sent::Yes, ClosingOrders::Sent::Unknown}) {
        closes.finish(send(), sent);
        EXPECT_TRUE(refused(closes));
        EXPECT_FALSE(refused(closes, 40));  // it filled: the next close is sized from what is left

        closes.finish(send(), sent);
        now += std::chrono::seconds(29);
        EXPECT_TRUE(refused(closes));
        now += std::chrono::seconds(1);
        EXPECT_FALSE(refused(closes));
    }
}

TEST_F(SentClose, ItsOrderReportedFilledStillCountsUntilThePositionShowsIt) {
    closes.finish(send(), ClosingOrders::Sent::Yes);
    closes.observe("A1", {reported("c1", "FILLED", "SELL")});
    EXPECT_TRUE(refused(closes));
    EXPECT_FALSE(refused(closes, 0.5));
}

TEST_F(SentClose, ItsOrderRefusedOrCancelledUnfilledFreesIt) {
    // Known before the close went out: a report of it says nothing about this close.
    closes.observe("A1", {reported("old", "REJECTED", "SELL")});
    const auto ticket = send();
    closes.observe("A1", {reported("old", "REJECTED", "SELL")});
    closes.finish(ticket, ClosingOrders::Sent::Yes);
    EXPECT_TRUE(refused(closes));

    Order partly_filled = reported("c1", "CANCELLED", "SELL");
    partly_filled.filled_quantity = 10;
    closes.observe("A1", {partly_filled});
    EXPECT_TRUE(refused(closes));

    closes.observe("A1", {reported("c2", "WORKING", "SELL")});
    closes.observe("A1", {reported("c2", "REJECTED", "SELL")});
    EXPECT_FALSE(refused(closes));
}

// The commands, with the guard the GUI state holds.
class CloseCommands : public CommandTest {
protected:
    void SetUp() override {
        AppState state;
        state.current_account = account("A1", true);
        state.accounts = {*state.current_account};
        state.positions = {position("AAPL", 100, "P-AAPL")};
        store_snapshot(state);
        connect_broker();
    }

    commands::CommandResult close(bool whole_by_broker) {
        return whole_by_broker ? commands::close_position(ctx(), "P-AAPL", "aapl")
                               : commands::close_symbol_position(ctx(), "aapl", 1.0, 187.25);
    }
    int sent() const {
        int n = 0;
        for (const auto& call : broker->calls()) n += call == "place_order" || call == "close_position";
        return n;
    }
};

TEST_F(CloseCommands, ASecondCloseOfEitherKindSendsNothingUntilTheFirstIsSettled) {
    for (const bool first_by_broker : {false, true}) {
        for (const bool second_by_broker : {false, true}) {
            gui->closing_orders.reset();
            const int before = sent();
            ASSERT_TRUE(close(first_by_broker).ok());
            const auto second = close(second_by_broker);
            EXPECT_EQ(second.text(), kRefusal);
            EXPECT_FALSE(second.ok());
            EXPECT_EQ(sent(), before + 1);
        }
    }
}

TEST_F(CloseCommands, ARefusedCloseLeavesTheNextFreeAndAnUnknownOutcomeDoesNot) {
    struct Case {
        const char* what;
        std::optional<CoreError> failure;
        bool panics;
        bool next_goes;
    };
    const Case cases[] = {
        {"refused before sending", CoreError::config("Invalid quantity: 0"), false, true},
        {"refused by TWS", CoreError::order("Order rejected: no shares"), false, true},
        {"failed to reach the back end", CoreError::http("HTTP 400 from /api/orders/single: bad"), false, true},
        {"outcome unknown", CoreError::order_outcome_unknown("Order status unknown: no answer in time"), false,
         false},
        {"sent, not yet confirmed",
         CoreError::order_outcome_unknown("Order 7 sent; TWS has not confirmed it yet \u2014 check the orders list"),
         false, false},
        {"task that never finished", std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        gui->closing_orders.reset();
        broker->failure = c.failure;
        broker->panics = c.panics;
        EXPECT_FALSE(close(false).ok()) << c.what;
        broker->failure.reset();
        broker->panics = false;
        EXPECT_EQ(close(false).ok(), c.next_goes) << c.what;
    }
}

TEST_F(CloseCommands, ACloseThatNeverReachedTheBrokerLeavesTheNextFree) {
    gui->broker.set(nullptr);
    EXPECT_EQ(close(false).text(), "Not connected");
    connect_broker();
    EXPECT_TRUE(close(false).ok());
}

}  // namespace
}  // namespace tallomir::test
