// Each operation against the fake gateway, asserting on what the fake received.

#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tallomir::tws {
namespace {

using namespace testing;
using fake_tws::FakeTws;
using fake_tws::Fields;
using ::testing::HasSubstr;

// This builds a stock contract whose sec type, exchange and currency the place-order test reads
// back field by field from the fake.
Contract stock(const std::string& symbol) {
    Contract c;
    c.symbol = symbol;
    c.sec_type = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    return c;
}

// The order holds only the fields these tests vary. An empty limit leaves lmt_price unset, which
// is sent as an empty field.
Order order_of(const std::string& action, double quantity, const std::string& type, std::optional<double> limit,
               const std::string& tif, const std::string& account) {
    Order o;
    o.action = action;
    o.total_quantity = quantity;
    o.order_type = type;
    o.lmt_price = limit;
    o.tif = tif;
    o.account = account;
    return o;
}

// Every item of a subscription until it ends (or the deadline passes).
template <typename T>
std::vector<T> drain(Subscription<T>& sub, std::chrono::milliseconds within = 2s) {
    std::vector<T> out;
    // One deadline covers the whole loop rather than each item, so a subscription that never ends
    // costs at most within in total.
    const auto deadline = soon(within);
    while (auto item = sub.next(deadline)) out.push_back(std::move(*item));
    return out;
}

TEST(Operations, ManagedAccountsAndCurrentTime) {
    FakeTws fake;
    auto client = connect_to(fake);
    // The accounts are set after connecting, and the expected list keeps the fake's own order (DU2
    // before DU1), so nothing sorts them.
    fake.set_accounts({"DU2", "DU1", "U3"});
    EXPECT_EQ(client->managed_accounts(), (std::vector<std::string>{"DU2", "DU1", "U3"}));
    EXPECT_EQ(fake.received_with_id(17).at(0).fields, (Fields{"17", "1"}));
    // Only a lower bound is checked on the returned time.
    EXPECT_GT(client->current_time(), 1700000000);
}

TEST(Operations, AccountSummaryRowsEndAndAutomaticCancel) {
    FakeTws fake;
    // Three rows are set before connecting; together with the end marker the subscription yields
    // four items.
    fake.set_account_summary({{"DU111", "NetLiquidation", "100000.50", "USD"},
                              {"DU111", "AccountType", "INDIVIDUAL", ""},
                              {"DU222", "NetLiquidation", "5", "USD"}});
    auto client = connect_to(fake);
    auto sub = client->account_summary("All", "AccountType,NetLiquidation,$LEDGER:ALL");
    const auto items = drain(sub);
    ASSERT_EQ(items.size(), 4u);
    const auto& first = std::get<AccountSummaryRow>(items[0]);
    EXPECT_EQ(first.account, "DU111");
    EXPECT_EQ(first.tag, "NetLiquidation");
    EXPECT_EQ(first.value, "100000.50");
    EXPECT_EQ(first.currency, "USD");
    // A row with no currency passes through as an empty string, not as a missing value.
    EXPECT_EQ(std::get<AccountSummaryRow>(items[1]).currency, "");
    EXPECT_TRUE(std::holds_alternative<AccountSummaryEnd>(items[3]));
    EXPECT_TRUE(sub.ended());
    EXPECT_FALSE(sub.error());

    // The request carries the subscription's own request id, with the group and tag list sent
    // unchanged.
    const auto request = fake.received_with_id(62).at(0).fields;
    EXPECT_EQ(request, (Fields{"62", "1", std::to_string(sub.request_id()), "All",
                               "AccountType,NetLiquidation,$LEDGER:ALL"}));
    // Cancelled right after the end marker, so TWS's limit of two summaries is never reached.
    auto cancel = fake.wait_for(63, 30s);
    // The cancel carries the same request id as the request, so it ends this summary and no other.
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->fields, (Fields{"63", "1", std::to_string(sub.request_id())}));
}

TEST(Operations, PositionsOfEveryAccountThenCancel) {
    FakeTws fake;
    // The position strings "-10" and "0.5" check that negative and fractional quantities are
    // parsed as numbers.
    fake.set_positions({{.account = "DU111", .con_id = 265598, .symbol = "AAPL", .position = "-10", .avg_cost = "150.5"},
                        {.account = "DU222", .con_id = 272093, .symbol = "MSFT", .position = "0.5", .avg_cost = "1"}});
    auto client = connect_to(fake);
    auto sub = client->positions();
    const auto rows = drain(sub);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].account, "DU111");
    EXPECT_EQ(rows[0].contract.con_id, 265598);
    EXPECT_EQ(rows[0].contract.symbol, "AAPL");
    EXPECT_EQ(rows[0].position, -10);
    EXPECT_EQ(rows[0].avg_cost, 150.5);
    EXPECT_EQ(rows[1].position, 0.5);
    EXPECT_TRUE(sub.ended());
    EXPECT_EQ(fake.received_with_id(61).at(0).fields, (Fields{"61", "1"}));
    // A positions subscription is also cancelled by the client after its end, with message id 64.
    EXPECT_TRUE(fake.wait_for(64, 30s));
}

TEST(Operations, AllOpenOrdersInTwsOrder) {
    FakeTws fake;
    fake_tws::OrderStatusSpec before{.order_id = 7, .status = "Submitted", .filled = "0", .remaining = "100"};
    fake_tws::OpenOrderSpec open{.order_id = 7, .symbol = "AAPL", .order_type = "LMT", .lmt_price = "187.5",
                                 .account = "DU111", .status = "PreSubmitted"};
    fake_tws::OrderStatusSpec after{.order_id = 7, .status = "Filled", .filled = "100", .remaining = "0",
                                    .avg_fill_price = "187.49"};
    // The open order's state, PreSubmitted, differs from the statuses before and after it. This
    // shows that items keep their arrival order and are not merged per order id.
    fake.set_open_orders({{.status = before}, {.open_order = open}, {.status = after}});
    auto client = connect_to(fake);
    auto sub = client->all_open_orders();
    const auto items = drain(sub);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(std::get<OrderStatus>(items[0]).status, "Submitted");
    const auto& order = std::get<OpenOrder>(items[1]);
    EXPECT_EQ(order.order_id, 7);
    EXPECT_EQ(order.order.lmt_price, 187.5);
    EXPECT_EQ(order.state.status, "PreSubmitted");
    EXPECT_EQ(std::get<OrderStatus>(items[2]).avg_fill_price, 187.49);
    EXPECT_TRUE(sub.ended());
    EXPECT_EQ(fake.received_with_id(16).at(0).fields, (Fields{"16", "1"}));
}

TEST(Operations, PlaceOrderIsDecodedFieldByFieldByTheGateway) {
    struct Case {
        Order order;
        std::string type, limit, tif, quantity;
    };
    const std::vector<Case> cases = {
        {order_of("BUY", 100, "LMT", 187.5, "DAY", "DU111"), "LMT", "187.5", "DAY", "100"},
        {order_of("SELL", 0.5, "MKT", std::nullopt, "GTC", "DU222"), "MKT", "", "GTC", "0.5"},
        {order_of("SELL", 3, "LMT", -1.25, "IOC", "DU111"), "LMT", "-1.25", "IOC", "3"},
    };
    FakeTws fake;
    // With Silent, the fake records the orders but never answers, so each case checks only what
    // went out.
    fake.set_order_reaction(fake_tws::OrderReaction::Silent);
    auto client = connect_to(fake);
    std::size_t count = 0;
    for (const auto& c : cases) {
        const OrderId id = client->next_order_id();
        client->place_order(id, stock("AAPL"), c.order);
        // This waits until the fake holds count placed orders, which is one more for each case.
        auto placed = fake.wait_for_placed_order(1s, ++count);
        ASSERT_TRUE(placed);
        EXPECT_EQ(placed->fields.size(), 115u);
        EXPECT_EQ(placed->order_id, id);
        EXPECT_EQ(placed->symbol, "AAPL");
        EXPECT_EQ(placed->sec_type, "STK");
        EXPECT_EQ(placed->exchange, "SMART");
        EXPECT_EQ(placed->currency, "USD");
        EXPECT_EQ(placed->action, c.order.action);
        // A quantity of 100 is sent as "100" and 0.5 as "0.5", with no trailing zeros. A limit of
        // -1.25 keeps its sign, and a missing limit goes out as an empty field.
        EXPECT_EQ(placed->quantity, c.quantity);
        EXPECT_EQ(placed->order_type, c.type);
        EXPECT_EQ(placed->lmt_price, c.limit);
        EXPECT_EQ(placed->aux_price, "");
        EXPECT_EQ(placed->tif, c.tif);
        EXPECT_EQ(placed->account, c.order.account);
        EXPECT_EQ(placed->transmit, "1");
    }
}

TEST(Operations, PlaceOrderRefusesTextThatIsNotPrintableAscii) {
    FakeTws fake;
    auto client = connect_to(fake);
    // The three symbols are one with a non-ASCII letter, one with a newline, and one with an
    // embedded NUL; the explicit length 5 keeps the NUL in the string. Each must throw
    // InvalidRequest instead of sending.
    for (const std::string& symbol : {std::string("ÄPL"), std::string("AA\nPL"), std::string("AA\0PL", 5)}) {
        try {
            client->place_order(client->next_order_id(), stock(symbol), order_of("BUY", 1, "MKT", {}, "DAY", "DU1"));
            ADD_FAILURE() << symbol;
        } catch (const TwsError& e) {
            EXPECT_EQ(e.kind(), TwsError::Kind::InvalidRequest);
        }
    }
    // A NaN quantity is refused as well.
    EXPECT_THROW(client->place_order(1, stock("AAPL"), order_of("BUY", std::nan(""), "MKT", {}, "DAY", "DU1")),
                 TwsError);
    client->current_time();  // a round trip: anything sent before it has arrived
    // None of the refused orders reached the fake, and refusing them did not drop the connection.
    EXPECT_TRUE(fake.placed_orders().empty());
    EXPECT_TRUE(client->is_connected());
}

TEST(Operations, MarketOrderFillSequenceReachesTheOrderUpdates) {
    FakeTws fake;
    // With Fill, the fake answers each order with the full fill sequence at the given price.
    fake.set_order_reaction(fake_tws::OrderReaction::Fill, "196.52");
    auto client = connect_to(fake);
    auto updates = client->order_updates();
    const OrderId id = client->next_order_id();
    client->place_order(id, stock("TSLA"), order_of("BUY", 100, "MKT", {}, "DAY", "DU1234567"));

    std::vector<OrderUpdate> items;
    // Seven non-notice updates are collected, each with its own deadline, so a missing one fails
    // the test with the count reached so far.
    while (items.size() < 7) {
        auto item = updates.next(soon());
        ASSERT_TRUE(item) << items.size();
        if (!std::holds_alternative<Notice>(*item)) items.push_back(*item);  // farm notices may come first
    }
    EXPECT_EQ(std::get<OpenOrder>(items[0]).state.status, "PreSubmitted");
    // A market order carries no limit price.
    EXPECT_EQ(std::get<OpenOrder>(items[0]).order.lmt_price, std::nullopt);
    EXPECT_EQ(std::get<OrderStatus>(items[1]).status, "PreSubmitted");
    const auto& exec = std::get<Execution>(items[2]);
    EXPECT_EQ(exec.order_id, id);
    EXPECT_EQ(exec.side, "BOT");
    EXPECT_EQ(exec.price, 196.52);
    EXPECT_EQ(std::get<OpenOrder>(items[3]).state.status, "Filled");
    const auto& filled = std::get<OrderStatus>(items[4]);
    EXPECT_EQ(filled.filled, 100);
    EXPECT_EQ(filled.remaining, 0);
    EXPECT_EQ(filled.avg_fill_price, 196.52);
    EXPECT_EQ(std::get<OpenOrder>(items[5]).state.commission, 1.0);
    // The commission report is tied to the execution through its exec_id.
    EXPECT_EQ(std::get<CommissionReport>(items[6]).exec_id, exec.exec_id);
    // try_next does not wait: nothing beyond the seven updates is queued at this moment.
    EXPECT_FALSE(updates.try_next());
}

TEST(Operations, CancelReplyStreams) {
    struct Case {
        const char* name;
        fake_tws::CancelReaction reaction;
        bool rest_first;
        std::vector<std::string> expected;  // status words, or "error <code>"
    };
    // A resting order gives PendingCancel and then Cancelled. An id never placed gives only error
    // 10147, and a NotCancellable reaction gives only error 10148. In each case the reply stream
    // then ends.
    const std::vector<Case> cases = {
        {"resting order", fake_tws::CancelReaction::Auto, true, {"PendingCancel", "Cancelled"}},
        {"unknown id", fake_tws::CancelReaction::Auto, false, {"error 10147"}},
        {"not cancellable", fake_tws::CancelReaction::NotCancellable, true, {"error 10148"}},
    };
    for (const auto& c : cases) {
        FakeTws fake;
        fake.set_cancel_reaction(c.reaction);
        auto client = connect_to(fake);
        const OrderId id = client->next_order_id();
        if (c.rest_first) {
            auto updates = client->order_updates();
            client->place_order(id, stock("AAPL"), order_of("BUY", 1, "LMT", 10.0, "DAY", "DU1"));
            // The test waits until the order has rested, so that the cancel finds it.
            ASSERT_TRUE(next_of<OpenOrder>(updates));
            ASSERT_TRUE(next_of<OrderStatus>(updates));
        }
        auto replies = client->cancel_order(id);
        std::vector<std::string> seen;
        // The reply stream ends by itself after its final status or error, so the loop normally
        // stops before the deadline.
        while (auto item = replies.next(soon())) {
            if (auto* s = std::get_if<OrderStatus>(&*item)) seen.push_back(s->status);
            if (auto* n = std::get_if<Notice>(&*item)) seen.push_back("error " + std::to_string(n->code));
        }
        EXPECT_EQ(seen, c.expected) << c.name;
        EXPECT_TRUE(replies.ended()) << c.name;
        // The cancel request is message 4, with a version field, the order id and a trailing empty
        // field.
        EXPECT_EQ(fake.received_with_id(4).at(0).fields, (Fields{"4", "1", std::to_string(id), ""})) << c.name;
    }
}

TEST(Operations, SilentCancelWaitsOnlyUntilTheDeadline) {
    FakeTws fake;
    fake.set_cancel_reaction(fake_tws::CancelReaction::Silent);
    auto client = connect_to(fake);
    // With a silent gateway the reply stream neither yields anything nor ends; the deadline only
    // bounds how long next waits.
    auto replies = client->cancel_order(17);
    EXPECT_FALSE(replies.next(soon(100ms)));
    EXPECT_FALSE(replies.ended());
}

TEST(Operations, PnlUpdatesAndCancelOnRelease) {
    FakeTws fake;
    // The unrealized value is the largest finite double, which the client reports as absent rather
    // than as a number.
    fake.set_pnl(fake_tws::PnlSpec{.daily = "12.5", .unrealized = "1.7976931348623157E308", .realized = "3.25"});
    auto client = connect_to(fake);
    {
        auto pnl = client->pnl("DU111");
        auto first = pnl.next(soon());
        ASSERT_TRUE(first);
        EXPECT_EQ(first->daily, 12.5);
        EXPECT_EQ(first->unrealized, std::nullopt);
        EXPECT_EQ(first->realized, 3.25);
        // This is a second push with the same request id. Its empty realized field becomes
        // nullopt.
        fake.push_pnl(pnl.request_id(), {.daily = "-4", .unrealized = "10", .realized = ""});
        auto second = pnl.next(soon());
        ASSERT_TRUE(second);
        EXPECT_EQ(second->daily, -4);
        EXPECT_EQ(second->unrealized, 10);
        EXPECT_EQ(second->realized, std::nullopt);
        // Unlike the other requests shown, the P&L request has no version field: it carries the
        // request id, the account and a trailing empty field.
        EXPECT_EQ(fake.received_with_id(92).at(0).fields,
                  (Fields{"92", std::to_string(pnl.request_id()), "DU111", ""}));
        EXPECT_EQ(fake.active_pnl_requests().size(), 1u);
    }
    // Leaving the scope released pnl, which sends cancel message 93 with the same request id, as
    // checked below.
    auto cancel = fake.wait_for(93, 30s);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(fake.received_with_id(92).at(0).fields[1], cancel->fields[1]);
}

TEST(Operations, CloseSendsWhatIsStillQueued) {
    // Requests handed over just before close() (the P&L cancel of a disconnect, a burst of orders) still
    // reach the gateway.
    FakeTws fake;
    fake.set_pnl(fake_tws::PnlSpec{.daily = "1", .unrealized = "2", .realized = "3"});
    // close() shuts the socket once its flush bound has passed, and what the fake has not read by then is
    // lost with the reset: the bound is what a loaded sanitizer build needs, not the second a disconnect gets.
    Timings timings = short_timings();
    // The timings are copied from short_timings, and only the flush bound is raised.
    timings.close_flush = 30s;
    auto client = connect_to(fake, 7, timings);
    constexpr std::size_t kOrders = 300;
    {
        auto pnl = client->pnl("DU111");
        ASSERT_TRUE(pnl.next(soon()));
        for (std::size_t i = 0; i < kOrders; ++i) {
            // Three hundred orders are queued behind the P&L request, so close must flush a real
            // backlog.
            client->place_order(client->next_order_id(), stock("AAPL"), order_of("BUY", 1, "LMT", 10.0, "DAY", "DU1"));
        }
    }
    // The P&L cancel from the release above is queued together with the orders, and close must
    // deliver it too.
    client->close();
    // This waits until the fake has received kOrders messages with id 3.
    EXPECT_TRUE(fake.wait_for(3, 30s, kOrders));
    EXPECT_TRUE(fake.wait_for(93, 30s));
}

TEST(Operations, MatchingSymbols) {
    FakeTws fake;
    // The second sample has con_id -1 and an empty symbol, yet it is still returned, with its sec
    // type intact.
    fake.set_symbol_samples({{.con_id = 265598, .symbol = "AAPL", .derivative_sec_types = {"OPT"},
                              .description = "APPLE INC"},
                             {.con_id = -1, .symbol = "", .sec_type = "BOND"}});
    auto client = connect_to(fake);
    const auto found = client->matching_symbols("AAP");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].contract.con_id, 265598);
    EXPECT_EQ(found[0].contract.description, "APPLE INC");
    EXPECT_EQ(found[1].contract.sec_type, "BOND");
    const auto request = fake.received_with_id(81).at(0).fields;
    // The request has three fields, with the search pattern at index 2.
    EXPECT_EQ(request.size(), 3u);
    EXPECT_EQ(request[2], "AAP");

    // No samples gives an empty result rather than an error.
    fake.set_symbol_samples({});
    EXPECT_TRUE(client->matching_symbols("ZZZZ").empty());

    // A gateway error becomes a Server TwsError that carries the code, with the message formatted
    // as shown below.
    fake.set_symbol_samples_error(321, "Error validating request");
    try {
        client->matching_symbols("X");
        ADD_FAILURE();
    } catch (const TwsError& e) {
        EXPECT_EQ(e.kind(), TwsError::Kind::Server);
        EXPECT_EQ(e.code(), 321);
        EXPECT_STREQ(e.what(), "TWS error 321: Error validating request");
    }

    // With no answer at all, the call throws Timeout at its deadline.
    fake.set_symbol_samples_silent(true);
    try {
        client->matching_symbols("X", soon(100ms));
        ADD_FAILURE();
    } catch (const TwsError& e) {
        EXPECT_EQ(e.kind(), TwsError::Kind::Timeout);
    }
    // A non-ASCII pattern is refused like the symbols in the place-order test.
    EXPECT_THROW(client->matching_symbols("É"), TwsError);
}

TEST(Operations, ContractDetails) {
    FakeTws fake;
    // The trading hours string is passed through verbatim.
    fake.set_contract_details("AAPL", {{.symbol = "AAPL", .con_id = 265598, .min_tick = "0.01", .long_name = "APPLE INC",
                                        .trading_hours = "20250324:0400-20250324:2000;20250325:CLOSED"}});
    // "EMPTY" is configured with no details and gives an empty vector, whereas "NOPE", configured
    // not at all, gets error 200 below.
    fake.set_contract_details("EMPTY", {});
    auto client = connect_to(fake);
    const auto details = client->contract_details(stock("AAPL"));
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].contract.con_id, 265598);
    EXPECT_EQ(details[0].contract.symbol, "AAPL");
    EXPECT_EQ(details[0].long_name, "APPLE INC");
    EXPECT_EQ(details[0].min_tick, 0.01);
    EXPECT_EQ(details[0].trading_hours, "20250324:0400-20250324:2000;20250325:CLOSED");
    const auto request = fake.received_with_id(9).at(0).fields;
    // The contract-details request has 19 fields, with the symbol at index 4.
    EXPECT_EQ(request.size(), 19u);
    EXPECT_EQ(request[4], "AAPL");

    EXPECT_TRUE(client->contract_details(stock("EMPTY")).empty());

    try {
        client->contract_details(stock("NOPE"));
        ADD_FAILURE();
    } catch (const TwsError& e) {
        EXPECT_EQ(e.code(), 200);
        EXPECT_STREQ(e.what(), "TWS error 200: No security definition has been found for the request");
    }

    // With a silent gateway the call throws Timeout at its deadline.
    fake.set_contract_details_silent(true);
    try {
        client->contract_details(stock("AAPL"), soon(100ms));
        ADD_FAILURE();
    } catch (const TwsError& e) {
        EXPECT_EQ(e.kind(), TwsError::Kind::Timeout);
    }
}

}  // namespace
}  // namespace tallomir::tws
