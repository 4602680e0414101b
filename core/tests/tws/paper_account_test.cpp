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
    while (auto status = next_of<OrderStatus>(updates)) {
        if (status->status == "Filled") break;
    }
    auto positions = client->positions();
    std::optional<PositionRow> held;
    while (auto row = positions.next(soon())) {
        if (row->account == "DU111111" && row->contract.symbol == "AAPL") held = *row;
    }
    ASSERT_TRUE(held);
    EXPECT_EQ(held->position, 200);
    EXPECT_DOUBLE_EQ(held->avg_cost, (180.25 + 187.5) / 2);

    Order limit = market;
    limit.order_type = "LMT";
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
        if (auto* s = std::get_if<OrderStatus>(&*item)) last = s->status;
    }
    EXPECT_EQ(last, "Cancelled");
}

}  // namespace
}  // namespace tallomir::tws
