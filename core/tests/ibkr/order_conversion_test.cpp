// TWS open orders and statuses into Order records.

#include "ibkr/order_conversion.h"
#include "ibkr_test_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tallomir {
namespace {

tws::OpenOrder aapl_limit_order() {
    tws::OpenOrder open;
    open.order_id = 42;
    open.contract.symbol = "AAPL";
    open.order.action = "BUY";
    open.order.total_quantity = 100;
    open.order.order_type = "LMT";
    open.order.lmt_price = 187.5;
    open.order.tif = "DAY";
    open.order.account = "DU111";
    open.order.perm_id = 600745656;
    open.state.status = "PreSubmitted";
    return open;
}

TEST(OrderMapping, TypeSideTimeInForceAndStatusTables) {
    struct Case {
        const char* tws;
        const char* type;
        const char* tif;
        const char* status;
    };
    // One column per table; each row tests the four mappings on the same input text.
    const Case cases[] = {
        {"MKT", "MARKET", "DAY", "MKT"},
        {"LMT", "LIMIT", "DAY", "LMT"},
        {"STP", "STOP", "DAY", "STP"},
        {"STP LMT", "STOP_LIMIT", "DAY", "STP LMT"},
        {"TRAIL", "TRAIL", "DAY", "TRAIL"},
        {"lmt", "lmt", "DAY", "LMT"},
        {"GTC", "GTC", "GTC", "GTC"},
        {"IOC", "IOC", "IOC", "IOC"},
        {"GTD", "GTD", "GTD", "GTD"},
        {"OPG", "OPG", "DAY", "OPG"},
        {"FOK", "FOK", "DAY", "FOK"},
        {"gtc", "gtc", "DAY", "GTC"},
        {"ApiPending", "ApiPending", "DAY", "PENDING"},
        {"PendingSubmit", "PendingSubmit", "DAY", "PENDING"},
        {"PreSubmitted", "PreSubmitted", "DAY", "PENDING"},
        {"Submitted", "Submitted", "DAY", "WORKING"},
        {"Filled", "Filled", "DAY", "FILLED"},
        {"Cancelled", "Cancelled", "DAY", "CANCELLED"},
        {"ApiCancelled", "ApiCancelled", "DAY", "CANCELLED"},
        {"Inactive", "Inactive", "DAY", "REJECTED"},
        {"PendingCancel", "PendingCancel", "DAY", "PENDINGCANCEL"},
        {"cancelled", "cancelled", "DAY", "CANCELLED"},
        {"", "", "DAY", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map_ibkr_order_type(c.tws), c.type) << c.tws;
        EXPECT_EQ(map_ibkr_time_in_force(c.tws), c.tif) << c.tws;
        EXPECT_EQ(map_ibkr_status(c.tws), c.status) << c.tws;
    }

    for (const auto& [action, side] : {std::pair{"BUY", "BUY"}, {"SELL", "SELL"}, {"SSHORT", "SELL"},
                                       {"SLONG", "SELL"}, {"buy", "SELL"}}) {
        auto open = aapl_limit_order();
        open.order.action = action;
        EXPECT_EQ(convert_ibkr_order(open, nullptr).side, side) << action;
    }
}

TEST(ConvertIbkrOrder, OpenOrderWithoutStatus) {
    Order expected;
    expected.account = "DU111";
    expected.order_id = "42";
    expected.order_chain_id = "42";
    expected.instrument = "AAPL";
    expected.order_type = "LIMIT";
    expected.side = "BUY";
    expected.tif = "DAY";
    expected.time_in_force = "DAY";
    expected.quantity = 100;
    expected.limit_price = 187.5;
    expected.status = "PENDING";
    EXPECT_EQ(convert_ibkr_order(aapl_limit_order(), nullptr), expected);
}

TEST(ConvertIbkrOrder, GivenStatusFillsQuantitiesAndWins) {
    struct Case {
        tws::OrderStatus status;
        const char* expected_status;
        std::optional<double> average;
    };
    const Case cases[] = {
        {ibkr_test::tws_status(42, "Filled", 100, 0, 187.49), "FILLED", 187.49},
        {ibkr_test::tws_status(42, "Submitted", 0, 100, 0), "WORKING", std::nullopt},
        {ibkr_test::tws_status(42, "Cancelled", 0, 100, -1), "CANCELLED", std::nullopt},
        {ibkr_test::tws_status(42, "Submitted", 0, 100, std::numeric_limits<double>::quiet_NaN()), "WORKING",
         std::nullopt},
        {ibkr_test::tws_status(42, "Filled", 100, 0, std::numeric_limits<double>::max()), "FILLED", std::nullopt},
    };
    for (const auto& c : cases) {
        auto open = aapl_limit_order();
        open.state.status = "Submitted";
        const Order order = convert_ibkr_order(open, &c.status);
        EXPECT_EQ(order.status, c.expected_status) << c.status.status;
        EXPECT_EQ(order.filled_quantity, c.status.filled);
        EXPECT_EQ(order.remaining_quantity, c.status.remaining);
        EXPECT_EQ(order.average_price, c.average) << c.status.avg_fill_price;
    }
}

TEST(ConvertIbkrOrder, MarketOrderHasNoLimitPriceAndUnsetValuesAreAbsent) {
    auto open = aapl_limit_order();
    open.order.order_type = "MKT";
    open.order.lmt_price = std::nullopt;
    EXPECT_EQ(convert_ibkr_order(open, nullptr).limit_price, std::nullopt);

    open.order.lmt_price = std::numeric_limits<double>::max();
    open.order.total_quantity = std::numeric_limits<std::int32_t>::max();
    const auto order = convert_ibkr_order(open, nullptr);
    EXPECT_EQ(order.limit_price, std::nullopt);
    EXPECT_EQ(order.quantity, std::nullopt);
}

TEST(ConvertIbkrOrder, HandEnteredOrdersAreNamedByPermanentId) {
    auto open = aapl_limit_order();
    open.order_id = 0;
    const auto manual = convert_ibkr_order(open, nullptr);
    EXPECT_EQ(manual.order_id, "0");
    EXPECT_EQ(manual.order_chain_id, "perm:600745656");

    open.order_id = -7;
    EXPECT_EQ(convert_ibkr_order(open, nullptr).order_chain_id, "-7");

    EXPECT_NE(ibkr_order_key(0, 1), ibkr_order_key(0, 2));
    EXPECT_EQ(ibkr_order_key(9, 1), ibkr_order_key(9, 2));
}

}  // namespace
}  // namespace tallomir
