// The broker operations of IbkrClient against the fake gateway.

#include "error.h"
#include "ibkr_test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace tallomir {
namespace {

using namespace ibkr_test;
using fake_tws::FakeTws;

class OperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.set_accounts({"DU111", "DU222"});
        fake.set_order_reaction(fake_tws::OrderReaction::Rest);  // every order accepted and resting
        connection = connect_ibkr(ibkr_config(fake.port()), fast_timings());
    }
    const Broker& broker() const { return *connection.broker; }

    std::string error_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const CoreError& error) {
            EXPECT_EQ(error.kind(), CoreError::Kind::Config);
            return error.detail();
        }
        ADD_FAILURE() << "no error";
        return "";
    }

    std::string place(const std::string& side, const std::string& type, double quantity, std::optional<double> price,
                      const std::string& tif = "DAY") {
        return broker().place_order("AAPL", side, type, quantity, price, tif, std::nullopt, std::nullopt);
    }

    FakeTws fake;
    BrokerConnection connection;
};

TEST_F(OperationsTest, PlacedOrderCarriesTheMappedFields) {
    struct Case {
        std::string side, type;
        std::optional<double> price;
        std::string tif;
        std::string action, order_type, lmt_price, wire_tif;
    };
    const Case cases[] = {
        {"BUY", "LIMIT", 187.5, "DAY", "BUY", "LMT", "187.5", "DAY"},
        {"SELL", "MARKET", 99.0, "GTC", "SELL", "MKT", "", "GTC"},  // the price of a market order is dropped
        {"buy", "MARKET", std::nullopt, "IOC", "SELL", "MKT", "", "IOC"},
        {"SHORT", "LIMIT", 0.0, "gtc", "SELL", "LMT", "0", "DAY"},
        {"BUY", "LIMIT", -1.0, "GTD", "BUY", "LMT", "-1", "DAY"},
        {"BUY", "MARKET", std::nullopt, "", "BUY", "MKT", "", "DAY"},
    };
    std::size_t count = 0;
    for (const auto& c : cases) {
        const std::string answer = place(c.side, c.type, 100, c.price, c.tif);
        const auto placed = fake.wait_for_placed_order(2s, ++count);
        ASSERT_TRUE(placed) << c.side << " " << c.type;
        EXPECT_EQ(answer, fmt::format("Order {} submitted", placed->order_id));
        EXPECT_EQ(placed->symbol, "AAPL");
        EXPECT_EQ(placed->sec_type, "STK");
        EXPECT_EQ(placed->exchange, "SMART");
        EXPECT_EQ(placed->currency, "USD");
        EXPECT_EQ(placed->action, c.action);
        EXPECT_EQ(placed->quantity, "100");
        EXPECT_EQ(placed->order_type, c.order_type);
        EXPECT_EQ(placed->lmt_price, c.lmt_price);
        EXPECT_EQ(placed->tif, c.wire_tif);
        EXPECT_EQ(placed->account, "DU111");
    }
}

TEST_F(OperationsTest, ConsecutiveOrdersGetConsecutiveIds) {
    const std::string first = place("BUY", "MARKET", 1, std::nullopt);
    const std::string second = place("BUY", "MARKET", 1, std::nullopt);
    ASSERT_TRUE(fake.wait_for_placed_order(2s, 2));
    const auto placed = fake.placed_orders();
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[1].order_id, placed[0].order_id + 1);
    EXPECT_EQ(first, fmt::format("Order {} submitted", placed[0].order_id));
    EXPECT_EQ(second, fmt::format("Order {} submitted", placed[1].order_id));
}

TEST_F(OperationsTest, RefusedOrdersSendNothingEvenAfterDisconnect) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string type;
        double quantity;
        std::optional<double> price;
        std::string error;
    };
    const Case cases[] = {
        {"LIMIT", 1, std::nullopt, "Limit price required for LIMIT orders"},
        {"STOP", 1, 5.0, "Unsupported order type: STOP"},
        {"market", 1, std::nullopt, "Unsupported order type: market"},
        {"LIMIT", 1, nan, "Invalid limit price: nan"},
        {"LIMIT", 1, inf, "Invalid limit price: inf"},
        {"MARKET", 0, std::nullopt, "Invalid quantity: 0"},
        {"MARKET", -5, std::nullopt, "Invalid quantity: -5"},
        {"MARKET", nan, std::nullopt, "Invalid quantity: nan"},
        {"LIMIT", inf, 1.0, "Invalid quantity: inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { place("BUY", c.type, c.quantity, c.price); }), c.error);
    {
        StderrCapture err;
        broker().disconnect();
    }
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { place("BUY", c.type, c.quantity, c.price); }), c.error);
    EXPECT_EQ(error_of([&] { place("BUY", "MARKET", 1, std::nullopt); }), "IBKR client disconnected");
    EXPECT_TRUE(fake.received_with_id(3).empty());
}

TEST_F(OperationsTest, PlaceOrderRefusedByTheClientIsReported) {
    const std::string error = error_of([&] {
        broker().place_order("\xc3\x84PPL", "BUY", "MARKET", 1, std::nullopt, "DAY", std::nullopt, std::nullopt);
    });
    EXPECT_EQ(error.rfind("Failed to place order: ", 0), 0u) << error;
    EXPECT_TRUE(fake.received_with_id(3).empty());
}

TEST_F(OperationsTest, CancelOrderIdTextMustBeA32BitInteger) {
    for (const char* text : {"", "+", "17 ", "1.5", "2147483648", "perm:5", "abc"}) {
        EXPECT_EQ(error_of([&] { broker().cancel_order("DU111", text); }), fmt::format("Invalid order ID: {}", text));
    }
    EXPECT_TRUE(fake.received_with_id(4).empty());

    fake.set_cancel_reaction(fake_tws::CancelReaction::Cancel);
    for (const auto& [text, id] : {std::pair{"+17", "17"}, {"0017", "17"}, {"-5", "-5"}}) {
        EXPECT_EQ(broker().cancel_order("DU111", text), fmt::format("Order {} cancelled", id));
    }
    const auto cancels = fake.received_with_id(4);
    ASSERT_EQ(cancels.size(), 3u);
    EXPECT_EQ(cancels[0].fields.at(2), "17");
    EXPECT_EQ(cancels[2].fields.at(2), "-5");
}

TEST_F(OperationsTest, CancelSucceedsOnlyWhenTwsConfirms) {
    // A resting order that the fake cancels with PendingCancel, Cancelled and 202.
    fake.set_order_reaction(fake_tws::OrderReaction::Rest);
    const std::string placed = place("BUY", "LIMIT", 1, 10.0);
    const auto order = fake.wait_for_placed_order(2s);
    ASSERT_TRUE(order);
    fake.set_cancel_reaction(fake_tws::CancelReaction::Auto);
    EXPECT_EQ(broker().cancel_order("DU111", std::to_string(order->order_id)),
              fmt::format("Order {} cancelled", order->order_id));

    fake.set_cancel_reaction(fake_tws::CancelReaction::NotFound);
    const std::string not_found = error_of([&] { broker().cancel_order("DU111", "4242"); });
    EXPECT_EQ(not_found.rfind("Failed to cancel order: ", 0), 0u) << not_found;
    EXPECT_NE(not_found.find("4242"), std::string::npos) << not_found;

    fake.set_cancel_reaction(fake_tws::CancelReaction::NotCancellable);
    EXPECT_EQ(error_of([&] { broker().cancel_order("DU111", "43"); }).rfind("Failed to cancel order: ", 0), 0u);
    // TWS's silence is no refusal: unknown_outcome_test.cpp.
}

TEST_F(OperationsTest, ClosePositionAlwaysPointsToTheSymbolClose) {
    EXPECT_EQ(error_of([&] { broker().close_position("whatever", "AAPL"); }),
              "Use close_symbol_position for AAPL instead");
}

TEST_F(OperationsTest, FixedAnswersAndNoOps) {
    EXPECT_EQ(broker().broker_name(), "ibkr");
    EXPECT_NO_THROW(broker().subscribe_quotes({"AAPL", ""}));
    EXPECT_NO_THROW(broker().request_order_history(-86400000, 0));
}

TEST_F(OperationsTest, SwitchAccountMovesOrdersAndPositionsAndRefusesUnmanagedAccounts) {
    fake.set_positions({{.account = "DU111", .con_id = 1, .symbol = "AAPL", .position = "1", .avg_cost = "1"},
                        {.account = "DU222", .con_id = 2, .symbol = "MSFT", .position = "2", .avg_cost = "1"}});
    EXPECT_EQ(error_of([&] { broker().switch_account("DU999"); }),
              "Account DU999 is not managed by this TWS/Gateway");
    EXPECT_EQ(ibkr(connection).account(), "DU111");

    broker().switch_account("DU222");
    EXPECT_EQ(ibkr(connection).account(), "DU222");
    const auto positions = broker().get_positions().positions;
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].symbol, "MSFT");
    place("BUY", "MARKET", 1, std::nullopt);
    const auto placed = fake.wait_for_placed_order(2s);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->account, "DU222");
    // The P&L subscription follows: cancelled for DU111, opened for DU222.
    ASSERT_TRUE(fake.wait_for(93, 30s));
    const auto pnl = fake.received_with_id(92);
    ASSERT_EQ(pnl.size(), 2u);
    EXPECT_EQ(pnl[1].fields.at(2), "DU222");
}

TEST_F(OperationsTest, RefreshListsFailInsteadOfComingBackEmpty) {
    fake.set_positions({{.account = "DU111", .con_id = 1, .symbol = "AAPL", .position = "1", .avg_cost = "1"}},
                       /*send_end=*/false);
    StderrCapture err;
    EXPECT_EQ(error_of([&] { broker().get_positions(); }).rfind("Failed to fetch positions: ", 0), 0u);
    fake.set_open_orders({}, /*send_end=*/false);
    EXPECT_EQ(error_of([&] { broker().get_orders(); }).rfind("Failed to fetch open orders: ", 0), 0u);
}

TEST_F(OperationsTest, DisconnectTwiceClosesTheSocketAndWritesItsLines) {
    StderrCapture err;
    broker().disconnect();
    EXPECT_TRUE(fake.wait_for_sessions_closed(30s));
    EXPECT_EQ(fake.received_with_id(93).size(), 1u);  // the P&L cancel went out before the socket closed
    broker().disconnect();
    EXPECT_EQ(err.text(),
              "[ibkr] disconnect: setting shutdown flag\n"
              "[ibkr] disconnect: client dropped, subscriptions will unblock\n"
              "[ibkr] disconnect: setting shutdown flag\n"
              "[ibkr] disconnect: client already gone\n");
    EXPECT_TRUE(ibkr(connection).shutdown_flag()->load());
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { place("BUY", "MARKET", 1, std::nullopt); }, [&] { broker().cancel_order("DU111", "1"); },
             [&] { broker().get_positions(); }, [&] { broker().get_orders(); },
             [&] { broker().search_symbol("AAPL"); }, [&] { broker().get_instrument_info("AAPL"); }}) {
        EXPECT_EQ(error_of(call), "IBKR client disconnected");
    }
}

TEST(Reconnect, AReconnectedClientPlacesUnderFreshIds) {
    FakeTws fake;
    fake.set_accounts({"DU111"});
    fake.set_order_reaction(fake_tws::OrderReaction::Rest);
    StderrCapture err;
    const auto place = [](const BrokerConnection& connection) {
        return connection.broker->place_order("AAPL", "BUY", "LIMIT", 1, 10.0, "DAY", std::nullopt, std::nullopt);
    };
    auto first = connect_ibkr(ibkr_config(fake.port()), fast_timings());
    place(first);
    first.broker->disconnect();
    ASSERT_TRUE(fake.wait_for_sessions_closed(5s));
    // The order rests at the gateway; the next connection must not be handed its id.
    auto second = connect_ibkr(ibkr_config(fake.port()), fast_timings());
    const std::string answer = place(second);
    const auto placed = fake.placed_orders();
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_GT(placed[1].order_id, placed[0].order_id);
    EXPECT_EQ(answer, fmt::format("Order {} submitted", placed[1].order_id));
    second.broker->disconnect();
}

}  // namespace
}  // namespace tallomir
