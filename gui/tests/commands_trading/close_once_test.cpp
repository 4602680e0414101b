// A position is closed once: only a close that this program sent holds the next one back (while its answer
// is pending, while its order works, until the broker reports it or the position shows its fill), and the
// refusal names that close. Any other order of the symbol never keeps the trader from getting out.

#include "closing_orders.h"
#include "command_fixture.h"
#include "commands/answered_order_id.h"

#include <variant>

namespace tallomir::test {
namespace {

using Fate = std::optional<std::string>;  // the reported status; none: not reported at all

Order reported(std::string key, std::optional<std::string> status, std::optional<std::string> side,
               std::string symbol = "AAPL") {
    Order o;
    o.order_id = key;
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

// A protective stop of part of a long position.
Order stop_of(double quantity) {
    Order o = reported("stop", "WORKING", "SELL");
    o.order_type = "STOP";
    o.quantity = -quantity;
    return o;
}

Order filled(Order order, double quantity) {
    order.filled_quantity = quantity;
    return order;
}

const ClosingOrders::CloseOrder kMarketSell{"SELL", 100, std::nullopt};
const ClosingOrders::CloseOrder kLimitSell{"SELL", 100, 187.5};

// The text that holds a close of the AAPL position held as `held` back; "" when the close may go.
std::string held_back(ClosingOrders& closes, double held = 100, const std::string& account = "A1") {
    auto reserved = closes.begin(account, "AAPL", held, kMarketSell);
    if (auto* text = std::get_if<std::string>(&reserved)) return *text;
    closes.finish(std::get<ClosingOrders::Ticket>(reserved), ClosingOrders::Sent::No);
    return "";
}

class OwnClose : public ::testing::Test {
protected:
    ClosingOrders::Ticket send(ClosingOrders::CloseOrder order = kLimitSell, double held = 100) {
        return send_to(closes, std::move(order), held);
    }
    static ClosingOrders::Ticket send_to(ClosingOrders& closes, ClosingOrders::CloseOrder order = kLimitSell,
                                         double held = 100) {
        auto reserved = closes.begin("A1", "AAPL", held, std::move(order));
        EXPECT_TRUE(std::holds_alternative<ClosingOrders::Ticket>(reserved)) << std::get<std::string>(reserved);
        return std::get<ClosingOrders::Ticket>(reserved);
    }

    ClosingOrders::Clock::time_point now{};
    ClosingOrders closes{std::chrono::seconds(30), [this] { return now; }};
};

TEST(ClosingOrders, NoOtherOrderOfTheSymbolHoldsACloseBack) {
    Order final_by_flag = reported("k", "WORKING", "SELL");
    final_by_flag.final_status = true;
    const std::pair<const char*, Order> orders[] = {
        {"a take-profit sell of a long position", reported("k", "WORKING", "SELL")},
        {"a protective stop of part of the position", stop_of(30)},
        {"a buy of a short position", reported("k", "WORKING", "BUY")},
        {"pending, as TWS reports it first", reported("k", "PENDING", "SELL")},
        {"no status yet", reported("k", std::nullopt, "SELL")},
        {"no side", reported("k", "WORKING", std::nullopt)},
        {"a closing leg", with_leg(reported("k", "WORKING", "SELL"), "CLOSING")},
        {"filled", reported("k", "FILLED", "SELL")},
        {"final by its flag", final_by_flag},
    };
    for (const auto& [what, order] : orders) {
        ClosingOrders closes;
        closes.observe("A1", {order});
        EXPECT_EQ(held_back(closes, 100), "") << what;
        EXPECT_EQ(held_back(closes, -100), "") << what << ", short";
    }
}

TEST_F(OwnClose, HoldsWhileItsAnswerIsPendingAndIsFreedWhenNothingWentOut) {
    const auto ticket = send();
    const std::string pending = "A close of AAPL (SELL 100 LIMIT 187.50) awaits the broker's answer: nothing was sent";
    EXPECT_EQ(held_back(closes), pending);
    EXPECT_EQ(held_back(closes, 50), pending);  // also when the position changes meanwhile
    now += std::chrono::minutes(5);
    EXPECT_EQ(held_back(closes), pending);
    EXPECT_EQ(held_back(closes, 100, "A2"), "") << "another account";
    closes.finish(ticket, ClosingOrders::Sent::No);
    EXPECT_EQ(held_back(closes), "");
}

// What the broker reports of the close's order, and when a new close of the position may go.
TEST_F(OwnClose, HoldsUntilItsOrderEndsUnfilledOrThePositionShowsItsFill) {
    struct Case {
        const char* what;
        std::optional<std::string> answered_id;  // from the broker's answer
        std::vector<Order> reports;              // of the close's order, after the answer
        std::string text;                        // why a new close is held back
        bool held_after_bound;                   // still held 30 s after the answer (or the fill)
        bool held_once_moved;                    // still held once the position moved
    };
    const std::string sent = "Close order 700012 (SELL 100 AAPL LIMIT 187.50)";
    Order partly = filled(reported("700012", "CANCELED", "SELL"), 40);
    const Case cases[] = {
        {"id answered, not reported", "700012", {}, sent + " is not reported yet: nothing was sent", false, false},
        {"no id answered, not reported", std::nullopt, {},
         "A close of AAPL (SELL 100 LIMIT 187.50) was sent and is not reported yet: nothing was sent", false, false},
        {"working", "700012", {reported("700012", "WORKING", "SELL")},
         sent + " is still working: cancel it or wait for its fill: nothing was sent", true, true},
        {"working, partly filled", "700012", {filled(reported("700012", "WORKING", "SELL"), 40)},
         sent + " is still working: cancel it or wait for its fill: nothing was sent", true, true},
        {"filled", "700012", {reported("700012", "WORKING", "SELL"), reported("700012", "FILLED", "SELL")},
         sent + " filled; the position has not been updated yet: nothing was sent", false, false},
        {"partly filled, then cancelled", "700012", {partly},
         sent + " filled 40 and ended; the position has not been updated yet: nothing was sent", false, false},
        {"cancelled unfilled", "700012", {reported("700012", "WORKING", "SELL"), reported("700012", "CANCELED", "SELL")},
         "", false, false},
        {"refused", "700012", {reported("700012", "REJECTED", "SELL")}, "", false, false},
    };
    for (const Case& c : cases) {
        for (const bool moved : {false, true}) {
            ClosingOrders closes{std::chrono::seconds(30), [this] { return now; }};
            closes.finish(send_to(closes), ClosingOrders::Sent::Yes, c.answered_id);
            closes.observe("A1", c.reports);
            EXPECT_EQ(held_back(closes), c.text) << c.what;
            if (moved) {
                EXPECT_EQ(held_back(closes, 60) != "", c.held_once_moved) << c.what << ", position moved";
            } else {
                now += std::chrono::seconds(30);
                EXPECT_EQ(held_back(closes) != "", c.held_after_bound) << c.what << ", 30 s on";
            }
        }
    }
}

// Positions reported since the close went out: a fill that has shown in any of them frees the next close,
// also when the position is back at the size the close was sized from (out and in again).
TEST_F(OwnClose, AFilledCloseFreesTheNextOnceAnyReportedPositionMovedEvenIfItCameBack) {
    const auto positions = [](std::vector<double> quantities) {
        std::vector<std::vector<Position>> lists;
        for (const double quantity : quantities) {
            lists.push_back(quantity == 0 ? std::vector<Position>{} : std::vector<Position>{position("AAPL", quantity)});
        }
        return lists;
    };
    struct Case {
        const char* what;
        ClosingOrders::CloseOrder order;
        const char* status;                        // the close's order as reported
        std::vector<std::vector<Position>> lists;  // position lists reported after it went out
        double held_now;                           // the position at the next close
        bool held;
    };
    const ClosingOrders::CloseOrder half{"SELL", 50, std::nullopt};
    const Case cases[] = {
        {"filled, out and in again at the same size", kMarketSell, "FILLED", positions({0, 100}), 100, false},
        {"filled, gone from the list and back", kMarketSell, "FILLED", {{}, {position("AAPL", 100)}}, 100, false},
        {"half close filled, the half bought back", half, "FILLED", positions({50, 100}), 100, false},
        {"partly filled and ended, bought back", kMarketSell, "CANCELLED", positions({60, 100}), 100, false},
        {"filled, only other symbols reported", kMarketSell, "FILLED",
         {{position("MSFT", 10), position("AAPL", 100)}}, 100, true},
        {"filled, the position not reported since", kMarketSell, "FILLED", {}, 100, true},
        {"still working, out and in again", kMarketSell, "WORKING", positions({0, 100}), 100, true},
    };
    for (const Case& c : cases) {
        ClosingOrders closes{std::chrono::seconds(30), [this] { return now; }};
        closes.finish(send_to(closes, c.order), ClosingOrders::Sent::Yes, "700012");
        const double filled_part = std::string(c.status) == "CANCELLED" ? 40 : c.order.quantity;
        closes.observe("A1", {filled(reported("700012", c.status, "SELL"), filled_part)});
        for (const auto& list : c.lists) closes.observe_positions("A1", list);
        closes.observe_positions("A2", {});  // another account's positions say nothing of this one
        EXPECT_EQ(held_back(closes, c.held_now) != "", c.held) << c.what;
    }
}

TEST_F(OwnClose, AnUnknownOutcomeHoldsLikeAnAnswerAndNamesTheOrderWhenItsTextDoes) {
    closes.finish(send(kMarketSell), ClosingOrders::Sent::Unknown, "7");
    EXPECT_EQ(held_back(closes), "Close order 7 (SELL 100 AAPL MARKET) is not reported yet: nothing was sent");
    now += std::chrono::seconds(29);
    EXPECT_NE(held_back(closes), "");
    now += std::chrono::seconds(1);
    EXPECT_EQ(held_back(closes), "");
}

TEST_F(OwnClose, ItsOrderIsTheOneItsAnswerNamedNotAnotherReportedMeanwhile) {
    // Reported before the close went out: a stop of the trader's, never the close.
    closes.observe("A1", {reported("stop", "WORKING", "SELL")});
    const auto ticket = send();
    closes.observe("A1", {reported("stop", "CANCELED", "SELL")});
    // A take-profit sent from the order bar while the close was on its way, then the close's own order.
    closes.observe("A1", {reported("tp", "WORKING", "SELL")});
    closes.observe("A1", {reported("700012", "WORKING", "SELL")});
    closes.finish(ticket, ClosingOrders::Sent::Yes, "700012");
    closes.observe("A1", {reported("tp", "CANCELED", "SELL")});
    EXPECT_EQ(held_back(closes),
              "Close order 700012 (SELL 100 AAPL LIMIT 187.50) is still working: cancel it or wait for its fill: "
              "nothing was sent");
    closes.observe("A1", {reported("700012", "CANCELED", "SELL")});
    EXPECT_EQ(held_back(closes), "");
}

TEST_F(OwnClose, WithoutAnIdItsOrderIsTheFirstNewOneThatMayCloseThePosition) {
    const auto ticket = send(kMarketSell);
    closes.finish(ticket, ClosingOrders::Sent::Yes, std::nullopt);
    closes.observe("A1", {with_leg(reported("open", "WORKING", "SELL"), "OPENING"),
                          reported("buy", "WORKING", "BUY"), reported("other", "WORKING", "SELL", "MSFT")});
    EXPECT_EQ(held_back(closes), "A close of AAPL (SELL 100 MARKET) was sent and is not reported yet: nothing was sent");
    closes.observe("A1", {reported("9001", "WORKING", "SELL")});
    EXPECT_EQ(held_back(closes),
              "Close order 9001 (SELL 100 AAPL MARKET) is still working: cancel it or wait for its fill: nothing was sent");
    closes.observe("A1", {reported("9001", "REJECTED", "SELL")});
    EXPECT_EQ(held_back(closes), "");
}

TEST_F(OwnClose, ItsFillHoldsForTheBoundFromTheFillReport) {
    closes.finish(send(), ClosingOrders::Sent::Yes, "700012");
    now += std::chrono::seconds(25);
    closes.observe("A1", {reported("700012", "FILLED", "SELL")});
    now += std::chrono::seconds(29);
    EXPECT_NE(held_back(closes), "");
    now += std::chrono::seconds(1);
    EXPECT_EQ(held_back(closes), "");
}

// A reconnect of the same account: the close this program sent may still work at the broker, so it is kept
// (its id, what was sent), and the new connection's first order list says what became of it.
TEST_F(OwnClose, AReconnectKeepsItAndTheNewConnectionsListSaysWhatBecameOfIt) {
    struct Case {
        const char* what;
        std::vector<Order> new_list;  // what the new connection reports of the close's order
        std::string text;             // why a new close is held back
        bool held_after_bound;        // still held 30 s after the reconnect
    };
    const std::string sent = "Close order 700012 (SELL 100 AAPL LIMIT 187.50)";
    const std::string working = sent + " is still working: cancel it or wait for its fill: nothing was sent";
    const Case cases[] = {
        {"still working", {reported("700012", "WORKING", "SELL")}, working, true},
        {"cancelled unfilled meanwhile", {reported("700012", "CANCELED", "SELL")}, "", false},
        {"filled meanwhile", {reported("700012", "FILLED", "SELL")},
         sent + " filled; the position has not been updated yet: nothing was sent", false},
        {"not in the list", {}, sent + " is not reported yet: nothing was sent", false},
    };
    for (const Case& c : cases) {
        // Its id from the broker's answer, or else from the last connection's report of it.
        for (const std::optional<std::string>& answered_id : {std::optional<std::string>("700012"),
                                                             std::optional<std::string>()}) {
            const std::string what = std::string(c.what) + (answered_id ? "" : ", id from its report");
            ClosingOrders closes{std::chrono::seconds(30), [this] { return now; }};
            closes.observe("A1", {stop_of(30)});
            closes.finish(send_to(closes), ClosingOrders::Sent::Yes, answered_id);
            closes.observe("A1", {reported("700012", "WORKING", "SELL")});
            now += std::chrono::minutes(5);
            ASSERT_EQ(held_back(closes), working) << what;

            closes.new_connection();
            closes.observe("A1", {stop_of(30)});  // the trader's stop is still no close
            closes.observe("A1", c.new_list);
            EXPECT_EQ(held_back(closes), c.text) << what;
            EXPECT_EQ(held_back(closes, 100, "A2"), "") << what << ", another account";
            now += std::chrono::seconds(30);
            EXPECT_EQ(held_back(closes) != "", c.held_after_bound) << what << ", 30 s on";
        }
    }
}

TEST_F(OwnClose, AReconnectNeitherRevivesAFreedCloseNorTakesAnotherOrderForOneItNeverSaw) {
    // Freed before the reconnect: cancelled unfilled, or never reported within the bound.
    closes.finish(send(), ClosingOrders::Sent::Yes, "700012");
    closes.observe("A1", {reported("700012", "CANCELED", "SELL")});
    closes.new_connection();
    EXPECT_EQ(held_back(closes), "");
    closes.finish(send(), ClosingOrders::Sent::Yes, std::nullopt);
    now += std::chrono::seconds(30);
    closes.new_connection();
    EXPECT_EQ(held_back(closes), "");

    // Unreported and without an id: the new connection's orders cannot tell which is the close, so none is
    // taken for it, and it frees after the bound from its answer.
    closes.finish(send(kMarketSell), ClosingOrders::Sent::Yes, std::nullopt);
    now += std::chrono::seconds(10);
    closes.new_connection();
    closes.observe("A1", {reported("tp", "WORKING", "SELL")});
    const std::string unreported = "A close of AAPL (SELL 100 MARKET) was sent and is not reported yet: nothing was sent";
    EXPECT_EQ(held_back(closes), unreported);
    now += std::chrono::seconds(19);
    EXPECT_EQ(held_back(closes), unreported);
    now += std::chrono::seconds(1);
    EXPECT_EQ(held_back(closes), "");
}

TEST(AnsweredOrderId, ReadsTheIdOfEachBrokersAnswer) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"orderId":700012,"requestId":"gwt-uid-1001-x"})", "700012"},
        {R"({"requestId":"gwt-uid-1001-x","orderId":"700012"})", "700012"},
        {R"({"requestId":"gwt-uid-1001-x","status":"CLOSE_REQUESTED"})", std::nullopt},
        {R"({"orderId":null})", std::nullopt},
        {"Order 42 submitted", "42"},
        {"Order 42 sent; TWS has not confirmed it yet \u2014 check the orders list", "42"},
        {"Order 42 status unknown: connection lost; check the orders list", "42"},
        {"Order status unknown: no answer in time; check the orders list", std::nullopt},
        {"Order 42x submitted", std::nullopt},
        {"accepted", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [answer, id] : cases) EXPECT_EQ(commands::answered_order_id(answer), id) << answer;
}

// The commands, with the guard the GUI state holds.
class CloseCommands : public CommandTest {
protected:
    void SetUp() override { hold(100); connect_broker(); }

    void hold(double quantity) {
        AppState state;
        state.current_account = account("A1", true);
        state.accounts = {*state.current_account};
        state.positions = {position("AAPL", quantity, "P-AAPL")};
        store_snapshot(state);
    }
    commands::CommandResult close(bool whole_by_broker) {
        return whole_by_broker ? commands::close_position(ctx(), "P-AAPL", "aapl")
                               : commands::close_symbol_position(ctx(), "aapl", 1.0, 187.25);
    }
    // A new GUI state, as when the program starts again; the broker keeps the calls it had.
    void restart() {
        gui = std::make_shared<GuiState>(std::nullopt, secrets);
        SetUp();
    }
    int sent() const {
        int n = 0;
        for (const auto& call : broker->calls()) n += call == "place_order" || call == "close_position";
        return n;
    }
};

TEST_F(CloseCommands, OtherWorkingOrdersOfTheSymbolNeverHoldACloseBack) {
    // A take-profit and a protective stop of the trader's, and a closing order from another platform.
    const auto report_others = [&] {
        restart();
        gui->closing_orders.observe("A1", {reported("tp", "WORKING", "SELL"), stop_of(30),
                                           with_leg(reported("other", "WORKING", "SELL"), "CLOSING")});
    };
    for (const bool whole_by_broker : {false, true}) {
        report_others();
        const int before = sent();
        const auto closed = close(whole_by_broker);
        EXPECT_TRUE(closed.ok()) << closed.text();
        EXPECT_EQ(sent(), before + 1);
    }
    report_others();
    EXPECT_TRUE(commands::close_symbol_position(ctx(), "aapl", 0.5, std::nullopt).ok()) << "the half close";
}

TEST_F(CloseCommands, ASecondCloseOfEitherKindSendsNothingWhileTheFirstIsNotReported) {
    const char* const texts[] = {
        "A close of AAPL (SELL 100 LIMIT 187.25) was sent and is not reported yet: nothing was sent",
        "A close of AAPL (SELL 100 MARKET) was sent and is not reported yet: nothing was sent",
    };
    for (const bool first_by_broker : {false, true}) {
        for (const bool second_by_broker : {false, true}) {
            restart();
            const int before = sent();
            ASSERT_TRUE(close(first_by_broker).ok());
            const auto second = close(second_by_broker);
            EXPECT_EQ(second.text(), texts[first_by_broker]);
            EXPECT_FALSE(second.ok());
            EXPECT_EQ(sent(), before + 1);
        }
    }
}

TEST_F(CloseCommands, TheRefusalNamesTheOrderTheBrokersAnswerGave) {
    const std::pair<std::optional<std::string>, std::optional<CoreError>> answers[] = {
        {R"({"orderId":700012,"requestId":"gwt-uid-1001-x"})", std::nullopt},
        {"Order 700012 submitted", std::nullopt},
        {std::nullopt,
         CoreError::order_outcome_unknown("Order 700012 sent; TWS has not confirmed it yet \u2014 check the orders list")},
    };
    for (const auto& [answer, failure] : answers) {
        restart();
        broker->answer = answer.value_or("");
        broker->failure = failure;
        (void)close(false);
        broker->failure.reset();
        EXPECT_EQ(close(false).text(),
                  "Close order 700012 (SELL 100 AAPL LIMIT 187.25) is not reported yet: nothing was sent");
        gui->closing_orders.observe("A1", {reported("700012", "WORKING", "SELL")});
        EXPECT_EQ(close(false).text(), "Close order 700012 (SELL 100 AAPL LIMIT 187.25) is still working: cancel "
                                       "it or wait for its fill: nothing was sent");
    }
}

TEST_F(CloseCommands, APartlyFilledCloseThatEndedLeavesTheNextSizedFromTheNewPosition) {
    broker->answer = "Order 7 submitted";
    ASSERT_TRUE(close(false).ok());
    gui->closing_orders.observe("A1", {filled(reported("7", "CANCELLED", "SELL"), 40)});
    EXPECT_FALSE(close(false).ok());
    hold(60);
    EXPECT_TRUE(close(false).ok());
    EXPECT_EQ(broker->calls().size(), 2u);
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
        restart();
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
