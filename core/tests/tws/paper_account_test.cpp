// The fake's stand-alone paper account, as a person trying the program would meet it.

#include "paper_account.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tallomir::tws {
namespace {

using namespace testing;

TEST(PaperAccount, FillsMoveThePositionsAndRestingOrdersCanBeCancelled) {
    fake_tws::FakeTws fake;
    fake_tws::script_paper_account(fake);
    auto client = connect_to(fake);
    // The account list is fixed by script_paper_account.
    EXPECT_EQ(client->accounts_at_connect(), (std::vector<std::string>{"DU111111", "DU222222"}));

    Contract aapl;
    aapl.symbol = "AAPL";
    aapl.sec_type = "STK";
    aapl.exchange = "SMART";
    aapl.currency = "USD";
    Order market;
    market.action = "BUY";
    market.total_quantity = 100;
    market.order_type = "MKT";
    market.tif = "DAY";
    market.account = "DU111111";

    auto updates = client->order_updates();
    client->place_order(client->next_order_id(), aapl, market);
    // next_of skips everything that is not an OrderStatus; the loop stops at Filled, or when no
    // status arrives in time.
    while (auto status = next_of<OrderStatus>(updates)) {
        if (status->status == "Filled") break;
    }
    auto positions = client->positions();
    std::optional<PositionRow> held;
    // Rows for other accounts or symbols are ignored, and the last matching row is the one kept.
    while (auto row = positions.next(soon())) {
        if (row->account == "DU111111" && row->contract.symbol == "AAPL") held = *row;
    }
    ASSERT_TRUE(held);
    // A position of 200 whose average is the mean of the two prices means that 100 AAPL were
    // already held at one price and the market order filled the other 100 at the other.
    EXPECT_EQ(held->position, 200);
    EXPECT_DOUBLE_EQ(held->avg_cost, (180.25 + 187.5) / 2);

    Order limit = market;
    limit.order_type = "LMT";
    // The test expects this order to rest: below it appears exactly once among the open orders and
    // can then be cancelled.
    limit.lmt_price = 150.0;
    const OrderId resting = client->next_order_id();
    client->place_order(resting, aapl, limit);
    ASSERT_TRUE(next_of<OrderStatus>(updates));
    auto open = client->all_open_orders();
    int found = 0;
    while (auto item = open.next(soon())) {
        if (auto* o = std::get_if<OpenOrder>(&*item); o && o->order_id == resting) ++found;
    }
    EXPECT_EQ(found, 1);

    auto replies = client->cancel_order(resting);
    std::string last;
    while (auto item = replies.next(soon())) {
        // Only the last status on the reply stream counts, and it must be Cancelled.
        if (auto* s = std::get_if<OrderStatus>(&*item)) last = s->status;
    }
    EXPECT_EQ(last, "Cancelled");
}

TEST(PaperAccount, AnOrderForAnUnknownSymbolIsRefusedAndNeverWorks) {
    fake_tws::FakeTws fake;
    fake_tws::script_paper_account(fake);
    auto client = connect_to(fake);
    Contract typo;
    typo.symbol = "AAPL!";
    typo.sec_type = "STK";
    typo.exchange = "SMART";
    typo.currency = "USD";
    // Both order types must be refused.
    for (const std::string type : {"LMT", "MKT"}) {
        SCOPED_TRACE(type);
        Order order;
        order.action = "BUY";
        order.total_quantity = 200;
        order.order_type = type;
        if (type == "LMT") order.lmt_price = 187.5;
        order.tif = "DAY";
        order.account = "DU111111";
        const OrderId id = client->next_order_id();
        // With a deadline, place_order returns a PlaceOutcome. For an unknown symbol that outcome
        // is Refused, with a refusal naming the same order id and code 200.
        const PlaceOutcome outcome = client->place_order(id, typo, order, soon());
        EXPECT_EQ(outcome.kind, PlaceOutcome::Kind::Refused);
        ASSERT_TRUE(outcome.refusal);
        EXPECT_EQ(outcome.refusal->id, id);
        EXPECT_EQ(outcome.refusal->code, 200);
        EXPECT_EQ(outcome.refusal->message, "No security definition has been found for the request");
    }
    // Nothing of them works or fills: no open order, no position.
    auto open = client->all_open_orders();
    while (auto item = open.next(soon())) EXPECT_FALSE(std::holds_alternative<OpenOrder>(*item));
    // No position row may name the mistyped symbol.
    auto positions = client->positions();
    while (auto row = positions.next(soon())) EXPECT_NE(row->contract.symbol, "AAPL!");
}

}  // namespace
}  // namespace tallomir::tws
