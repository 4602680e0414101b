// Orders that TWS no longer lists as open: what their final record says, from the executions and the last
// status TWS gave, and what the broker makes of them against the fake gateway.

#include "error.h"
#include "ibkr/ended_orders.h"
#include "ibkr/event_stream.h"
#include "ibkr_test_support.h"

#include <gtest/gtest.h>

namespace tallomir {
namespace {

using namespace ibkr_test;
using fake_tws::FakeTws;
using fake_tws::KeptExecution;

// Id under which the fake files execution requests; the gateway tests look those requests up, make
// them fail and check their fields by it.
constexpr int kReqExecutions = 7;

// The last record of a working order: BUY 100 AAPL LIMIT 50 on DU111, id `id`.
Order working(std::string id = "42", std::string account = "DU111") {
    // Starts as a working order with nothing filled, so each case sees only what ended_ibkr_order
    // derives from the executions and the last status.
    Order o;
    o.account = std::move(account);
    o.order_id = id;
    // The chain id is the order id here; orders entered by hand, tested below, get a "perm:" chain
    // id instead.
    o.order_chain_id = std::move(id);
    o.instrument = "AAPL";
    o.side = "BUY";
    o.order_type = "LIMIT";
    o.status = "WORKING";
    o.quantity = 100;
    o.limit_price = 50;
    o.filled_quantity = 0;
    o.remaining_quantity = 100;
    return o;
}

// Builds one execution; the perm id stays 0 unless given, so orders with a real id carry no perm
// id in these tests.
tws::Execution execution(tws::OrderId order_id, double shares, double price, std::string exec_id,
                         std::string account = "DU111", std::string symbol = "AAPL", std::int64_t perm_id = 0) {
    tws::Execution e;
    e.order_id = order_id;
    e.shares = shares;
    e.price = price;
    e.exec_id = std::move(exec_id);
    e.account = std::move(account);
    e.contract.symbol = std::move(symbol);
    e.perm_id = perm_id;
    return e;
}

// ---- The final record ----

TEST(EndedOrder, FromTheExecutionsThenTwsLastStatusElseCancelledWithTheNotice) {
    // Each case gives the inputs (last record, matching executions, TWS's last status or none) and
    // the status, quantities, average price and notice expected back.
    struct Case {
        const char* name;
        Order last;
        std::vector<tws::Execution> executions;
        std::optional<tws::OrderStatus> last_status;
        std::string status;
        std::optional<double> filled;
        std::optional<double> remaining;
        std::optional<double> average;
        std::optional<std::string> notice;
    };
    Order noticed = working();
    noticed.broker_notice = "Order TIF was set to DAY based on order preset.";
    Order partly = working();
    partly.filled_quantity = 30;
    partly.remaining_quantity = 70;
    const std::string no_longer_open(kNoLongerOpenNotice);
    // In the first row the average is weighted by shares: (40 × 187.5 + 60 × 187.75) / 100 = 18765
    // / 100 = 187.65. Executions covering the whole quantity give FILLED with no status at all,
    // and the notice the order already had is kept. A last status that is no end (Submitted,
    // PendingCancel), or no status, gives CANCELLED with a notice telling how much filled;
    // Inactive gives REJECTED.
    const Case cases[] = {
        {"executions filling the order", noticed,
         {execution(42, 40, 187.5, "e1"), execution(42, 60, 187.75, "e2")}, std::nullopt,
         "FILLED", 100, 0, 187.65, noticed.broker_notice},
        {"executions filling part of it", working(), {execution(42, 40, 187.5, "e1")},
         tws_status(42, "Submitted", 40, 60, 187.5),
         "CANCELLED", 40, 60, 187.5, "TWS no longer lists this order as open; 40 of 100 filled"},
        {"no execution, TWS said Cancelled", noticed, {}, tws_status(42, "Cancelled", 0, 100),
         "CANCELLED", 0, 100, std::nullopt, noticed.broker_notice},
        {"no execution, TWS said Filled", working(), {}, tws_status(42, "Filled", 100, 0, 50.25),
         "FILLED", 100, 0, 50.25, std::nullopt},
        {"no execution, TWS said Inactive", working(), {}, tws_status(42, "Inactive", 0, 100),
         "REJECTED", 0, 100, std::nullopt, std::nullopt},
        {"no execution, TWS's last word is no end", noticed, {}, tws_status(42, "PendingCancel", 0, 100),
         "CANCELLED", 0, 100, std::nullopt, no_longer_open},
        {"nothing at all", working(), {}, std::nullopt, "CANCELLED", 0, 100, std::nullopt, no_longer_open},
        {"nothing now, but a part was reported filled", partly, {}, std::nullopt,
         "CANCELLED", 30, 70, std::nullopt, "TWS no longer lists this order as open; 30 of 100 filled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The optional status goes in as a pointer, null when TWS gave none.
        const Order ended = ended_ibkr_order(c.last, c.executions, c.last_status ? &*c.last_status : nullptr);
        EXPECT_EQ(ended.status, c.status);
        EXPECT_EQ(ended.filled_quantity, c.filled);
        EXPECT_EQ(ended.remaining_quantity, c.remaining);
        // Asserted rather than expected, so the dereference below never runs on an empty average.
        ASSERT_EQ(ended.average_price.has_value(), c.average.has_value());
        if (c.average) {
            EXPECT_DOUBLE_EQ(*ended.average_price, *c.average);
        }
        EXPECT_EQ(ended.broker_notice, c.notice);
        // Everything else is the order as it was last reported.
        EXPECT_EQ(ended.order_chain_id, c.last.order_chain_id);
        EXPECT_EQ(ended.limit_price, c.last.limit_price);
        EXPECT_EQ(ended.quantity, c.last.quantity);
        EXPECT_FALSE(ended.reject_reason);
    }
}

TEST(EndedOrder, ItsExecutionsAreThoseOfItsIdAccountAndSymbolEachOnce) {
    // Only "a" belongs to order 42 of DU111 in AAPL. The others differ by a repeated exec id, the
    // account, the symbol or the order id, or are id-0 orders that only their perm id tells apart.
    const std::vector<tws::Execution> day = {
        execution(42, 10, 1, "a"),
        execution(42, 10, 1, "a"),           // the same execution again
        execution(42, 10, 1, "b", "DU222"),  // another account's order 42
        execution(42, 10, 1, "c", "DU111", "MSFT"),
        execution(43, 10, 1, "d"),
        execution(0, 10, 1, "e", "DU111", "AAPL", 777),  // a hand-entered order
        execution(0, 10, 1, "f", "DU111", "AAPL", 778),
    };
    const auto ids = [](const std::vector<tws::Execution>& executions) {
        std::vector<std::string> out;
        for (const auto& e : executions) out.push_back(e.exec_id);
        return out;
    };
    // The repeated "a" comes back once, so matching is on id, account and symbol, with repeats
    // dropped by exec id.
    EXPECT_EQ(ids(executions_of(*ibkr_key_of(working("42")), working("42"), day)), std::vector<std::string>{"a"});
    Order by_hand = working("0");
    // An order entered by hand has id 0, so its key comes from the perm id in its chain id:
    // "perm:777" gives key (0, 777), which picks "e" and not "f" with perm 778.
    by_hand.order_chain_id = "perm:777";
    ASSERT_EQ(ibkr_key_of(by_hand), ibkr_order_key(0, 777));
    EXPECT_EQ(ids(executions_of(*ibkr_key_of(by_hand), by_hand, day)), std::vector<std::string>{"e"});

    Order unnamed = working("0");
    // Without a perm chain id, or with one that is not a number, there is no key, so such an order
    // cannot be matched to any execution.
    EXPECT_FALSE(ibkr_key_of(unnamed)) << "order id 0 names no one order";
    unnamed.order_chain_id = "perm:x";
    EXPECT_FALSE(ibkr_key_of(unnamed));
}

// ---- Against the gateway ----

struct GatewayEnds : ::testing::Test {
    // Each test gets a fake with two accounts and no P&L, whose orders rest with "187.5", and a
    // connection on DU111 with short timings.
    GatewayEnds() {
        fake.set_accounts({"DU111", "DU222"});
        fake.set_pnl(std::nullopt);
        fake.set_order_reaction(fake_tws::OrderReaction::Rest, "187.5");
        connection = connect_ibkr(ibkr_config(fake.port(), "DU111"), fast_timings());
    }
    // The destructor body runs before any member is destroyed, so the broker disconnects while the
    // fake is still up.
    ~GatewayEnds() override { connection.broker->disconnect(); }

    // A resting BUY LIMIT of AAPL, as the order updates would report it working.
    Order rest(double quantity, double price) {
        // The id comes from the last order the fake recorded, so the returned record names the
        // order the broker actually sent.
        connection.broker->place_order("AAPL", "BUY", "LIMIT", quantity, price, "DAY", std::nullopt, std::nullopt);
        Order order = working(std::to_string(fake.placed_orders().back().order_id));
        order.quantity = quantity;
        order.limit_price = price;
        return order;
    }

    FakeTws fake;
    BrokerConnection connection;
};

TEST_F(GatewayEnds, EndedOrdersAreReadFromTheDaysExecutions) {
    const Order filled = rest(100, 188);
    const Order cancelled = rest(5, 150);
    const Order partly = rest(100, 160);
    // The fake ends the three orders itself, the calls' names saying without a report, so the
    // broker has to learn their end elsewhere.
    ASSERT_TRUE(fake.fill_unreported(std::stoll(*filled.order_id)));
    ASSERT_TRUE(fake.cancel_unreported(std::stoll(*cancelled.order_id)));
    ASSERT_TRUE(fake.cancel_unreported(std::stoll(*partly.order_id)));
    // Only the execution inside KeptExecution is used; its fields are strings, as the fake sends
    // them.
    KeptExecution part;
    part.execution.order_id = std::stoll(*partly.order_id);
    part.execution.account = "DU111";
    part.execution.shares = "40";
    part.execution.price = "159.5";
    part.execution.exec_id = "part";
    fake.push_execution(part.execution);  // reported at the time; the day's executions hold it

    // The results come back in the order the orders were given, which the indexed checks below
    // rely on.
    const auto ended = connection.broker->ended_orders({filled, cancelled, partly});
    ASSERT_EQ(ended.size(), 3u);
    EXPECT_EQ(ended[0].status, "FILLED");
    EXPECT_EQ(ended[0].filled_quantity, 100);
    EXPECT_EQ(ended[0].average_price, 187.5);
    EXPECT_EQ(ended[1].status, "CANCELLED");
    EXPECT_EQ(ended[1].broker_notice, std::string(kNoLongerOpenNotice));
    EXPECT_EQ(ended[2].status, "CANCELLED");
    // The partly filled order ends CANCELLED with the 40 shares at 159.5 of its one execution, not
    // FILLED.
    EXPECT_EQ(ended[2].filled_quantity, 40);
    EXPECT_EQ(ended[2].average_price, 159.5);
    const auto requests = fake.received_with_id(kReqExecutions);
    ASSERT_EQ(requests.size(), 1u) << "one request for them all";
    // The third field is copied from the request itself, so any value passes there; every other
    // field must match exactly, the filter fields all empty.
    EXPECT_EQ(requests[0].fields, (fake_tws::Fields{"7", "3", requests[0].fields[2], "0", "", "", "", "", "", ""}));
}

TEST_F(GatewayEnds, WithoutExecutionsTheLastStatusTwsGaveOnThisConnectionTells) {
    // The stream is started so the statuses pushed below are read on this connection, which is
    // where ended_orders looks when there are no executions.
    auto events = connection.event_stream->start();
    // TWS tells of order 77's end with a status alone, no open order ever coming: no event, but the word is kept.
    fake.push_order_status(order_status(77, "Cancelled", "0", "100"));
    fake.push_order_status(order_status(78, "PendingCancel", "0", "100"));
    fake.push_open_order(open_order(79));  // a later report that is no status: the status stays
    // Order 79's event is pushed after the two statuses, so once it arrives they have been read.
    ASSERT_TRUE(next_event_of<event::Orders>(events));

    const auto ended = connection.broker->ended_orders({working("77"), working("78")});
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].status, "CANCELLED");
    EXPECT_EQ(ended[0].broker_notice, std::nullopt) << "TWS said so itself";
    EXPECT_EQ(ended[1].status, "CANCELLED");
    // PendingCancel is no end, so order 78 is marked cancelled with the no-longer-open notice, as
    // in the same case of the table test above.
    EXPECT_EQ(ended[1].broker_notice, std::string(kNoLongerOpenNotice));
}

TEST_F(GatewayEnds, WhenTheExecutionsCannotBeHadNothingIsMadeUp) {
    const Order order = rest(1, 100);
    // The executions request is answered with error 321, so the broker has nothing to build final
    // records from.
    fake.fail_request(kReqExecutions, 321, "Error validating request");
    try {
        connection.broker->ended_orders({order});
        // Reached only if ended_orders returned instead of throwing.
        ADD_FAILURE();
    } catch (const CoreError& error) {
        // The TWS error code and text are carried inside the CoreError's message, under the config
        // error kind.
        EXPECT_EQ(error.fmt(), "config error: Failed to fetch executions: TWS error 321: Error validating request");
    }
}

}  // namespace
}  // namespace tallomir
