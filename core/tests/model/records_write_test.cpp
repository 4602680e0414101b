/*
 * Checks the writers that turn records into compact JSON text. Each record writes its known keys
 * in a fixed order, with null for any absent value. Order leaves out four fields that are only
 * read and adds two local texts only when they are set. Written orders and instruments are read
 * back and must compare equal. debug_text is checked for its field-by-field form with Some and
 * None.
 */
#include "model/records.h"

#include <gtest/gtest.h>

#include <limits>

namespace tallomir {
namespace {

using Json = nlohmann::json;

// The key order here is the same order the positional readers use. Order stops at timeInForce,
// index 22, so the four later fields never appear.
TEST(WriteRecordTest, EmptyRecordsWriteEveryKeyAsNull) {
    EXPECT_EQ(serialize_order(Order{}),
              R"({"account":null,"orderId":null,"orderCode":null,"version":null,"clientOrderId":null,)"
              R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,"finalStatus":null,)"
              R"("side":null,"tif":null,"legs":null,"issueTime":null,"transactionTime":null,"orderChainId":null,)"
              R"("quantity":null,"limitPrice":null,"averagePrice":null,"filledQuantity":null,)"
              R"("remainingQuantity":null,"timeInForce":null})");
    EXPECT_EQ(serialize_position(Position{}),
              R"({"uid":null,"accountId":null,"positionKey":null,"quantity":null,"cost":null,"costBasis":null,)"
              R"("openCost":null,"marginRate":null,"time":null,"modifiedTime":null,"userLogin":null,)"
              R"("takeProfit":null,"stopLoss":null,"symbol":null})");
    EXPECT_EQ(serialize_instrument(Instrument{}),
              R"({"id":null,"symbol":null,"description":null,"type":null,"subtype":null,"currency":null,)"
              R"("currencyPrecision":null,"precision":null,"pipsSize":null,"quantityIncrement":null,)"
              R"("quantityPrecision":null,"priceIncrement":null,"lotSize":null,"multiplier":null,"open":null,)"
              R"("tradingHours":null,"additionalFields":null})");
    EXPECT_EQ(serialize_account_metrics(AccountMetrics{}),
              R"({"availableFunds":null,"openPl":null,"equity":null,"initialMargin":null,"maintenanceMargin":null,)"
              R"("netLiquidation":null,"cashWithoutLoan":null,"stockBuyingPower":null,"settledFunds":null,)"
              R"("dayClosedPl":null,"dayNetPl":null,"dayOpenPl":null})");
    // The always-present texts are written as strings even when empty.
    EXPECT_EQ(serialize_account(Account{}),
              R"({"id":"","accountCode":null,"paperMoney":null,"cashType":null,"tradeAssetTypes":null,"currency":null})");
    EXPECT_EQ(serialize_price_quote(PriceQuote{}), R"({"symbol":"","bid":null,"ask":null,"last":null,"timestamp":null})");
}

// instruments, createdTime, modifiedTime and lastFillTime are read but never written, so 23 of the
// 27 fields show. The numeric orderId is written back as the string "9". A double with an integral
// value keeps its ".0" (100.0), while 1e21 stays 1e21.
TEST(WriteRecordTest, OrderLeavesOutTheFourReadOnlyFields) {
    const auto orders = read_order(Json::parse(R"([{"orderId": 9, "version": 2, "quantity": 100, "limitPrice": 1e21,
        "legs": [{"instrument": "X", "price": 0.1}], "side": "SELL",
        "instruments": {"X": 1}, "createdTime": 1, "modifiedTime": 2, "lastFillTime": 3}])"));
    EXPECT_EQ(serialize_order(orders.at(0)),
              R"({"account":null,"orderId":"9","orderCode":null,"version":2,"clientOrderId":null,"actionCode":null,)"
              R"("legCount":null,"type":null,"instrument":null,"status":null,"finalStatus":null,"side":"SELL",)"
              R"("tif":null,"legs":[{"instrument":"X","positionEffect":null,"price":0.1,"legRatio":null,)"
              R"("quantity":null,"filledQuantity":null,"remainingQuantity":null,"averagePrice":null}],)"
              R"("issueTime":null,"transactionTime":null,"orderChainId":null,"quantity":100.0,"limitPrice":1e21,)"
              R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,"timeInForce":null})");
    // emplace makes legs present but empty, which writes [] rather than null.
    Order empty_legs;
    empty_legs.legs.emplace();
    EXPECT_NE(serialize_order(empty_legs).find(R"("legs":[],)"), std::string::npos);
}

// Strings are JSON-escaped, and infinity and NaN write as null. Raw JSON such as take_profit is
// written compactly with keys sorted, and 1.50 comes out as 1.5.
TEST(WriteRecordTest, NumbersRawJsonAndTexts) {
    Position position;
    position.uid = "u\"1\n";
    position.position_key = PositionKey{"42", std::nullopt};
    position.quantity = 100.0;
    position.cost = std::numeric_limits<double>::infinity();
    position.cost_basis = std::numeric_limits<double>::quiet_NaN();
    position.time = -1;
    position.take_profit = Json::parse(R"({"price": 1.50, "b": [true], "a": "x"})");
    position.stop_loss = std::nullopt;  // a JSON null read as absent
    EXPECT_EQ(serialize_position(position),
              R"({"uid":"u\"1\n","accountId":null,"positionKey":{"instrumentId":"42","positionCode":null},)"
              R"("quantity":100.0,"cost":null,"costBasis":null,"openCost":null,"marginRate":null,"time":-1,)"
              R"("modifiedTime":null,"userLogin":null,"takeProfit":{"a":"x","b":[true],"price":1.5},)"
              R"("stopLoss":null,"symbol":null})");

    // Aggregate fields follow the written key order: id, accountCode, paperMoney, cashType,
    // tradeAssetTypes, currency.
    Account account{"A1", "code", false, "CASH", std::vector<std::string>{"STOCK", "FX"}, "USD"};
    EXPECT_EQ(serialize_account(account),
              R"({"id":"A1","accountCode":"code","paperMoney":false,"cashType":"CASH",)"
              R"("tradeAssetTypes":["STOCK","FX"],"currency":"USD"})");

    Instrument instrument;
    instrument.precision = -2;
    instrument.additional_fields = std::map<std::string, std::string>{{"k", "v"}};
    instrument.open = true;
    // A negative precision is written as a plain integer.
    EXPECT_NE(serialize_instrument(instrument).find(R"("precision":-2,)"), std::string::npos);
    EXPECT_NE(serialize_instrument(instrument).find(R"("open":true,"tradingHours":null,"additionalFields":{"k":"v"}})"),
              std::string::npos);

    // bid 1.0 keeps its ".0", and timestamp is written as an integer.
    EXPECT_EQ(serialize_price_quote(PriceQuote{"EUR/USD", 1.0, 1.25, std::nullopt, 1700000000000}),
              R"({"symbol":"EUR/USD","bid":1.0,"ask":1.25,"last":null,"timestamp":1700000000000})");
}

// Each case sets only the two local texts on an empty order. ends_with leaves the written prefix
// as in the empty-record test, so only the tail after timeInForce is compared.
TEST(WriteRecordTest, TheBrokersWordOnAnOrderIsWrittenOnlyWhenPresentEachUnderItsOwnKey) {
    struct Case {
        const char* name;
        std::optional<std::string> reason;
        std::optional<std::string> notice;
        std::string tail;  // what follows "timeInForce":null
    };
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, "}"},
        {"a refusal's reason", "Order rejected", std::nullopt, R"(,"rejectReason":"Order rejected"})"},
        {"a notice", std::nullopt, "TIF set to DAY", R"(,"notice":"TIF set to DAY"})"},
        {"both", "no margin", "TIF set to DAY", R"(,"rejectReason":"no margin","notice":"TIF set to DAY"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Order order;
        order.reject_reason = c.reason;
        order.broker_notice = c.notice;
        const std::string written = serialize_order(order);
        EXPECT_TRUE(written.ends_with(R"("timeInForce":null)" + c.tail)) << written;
        // Both are ours, never read from a broker's record.
        EXPECT_EQ(read_order(Json::array({Json::parse(written)})).at(0), Order{});
    }
}

// Only written fields are set, because the read-only ones would not survive the trip.
// 0.30000000000000004 must be written with every digit it needs to read back to the same double.
TEST(WriteRecordTest, WrittenRecordsReadBackUnchanged) {
    Order order;
    order.account = "A";
    order.order_id = "1";
    order.version = 7;
    order.final_status = true;
    order.legs = std::vector<OrderLeg>{OrderLeg{"X", "CLOSING", 1.5, 1.0, 2.0, 0.0, 2.0, std::nullopt}};
    order.quantity = -2.0;
    order.limit_price = 0.30000000000000004;
    EXPECT_EQ(read_order(Json::array({Json::parse(serialize_order(order))})).at(0), order);

    Instrument instrument{"9", "S", "d", "STOCK", "sub", "USD", 2, 4, 0.01, 1.0, 0, 0.01, 1.0, 1.0, true, "9-5",
                          std::map<std::string, std::string>{{"a", "b"}}};
    EXPECT_EQ(read_instrument(Json::parse(serialize_instrument(instrument))), instrument);
}

// debug_text uses the C++ field names (instrument_type, not type) and shows optionals as Some(...)
// or None. Strings are quoted, maps print as {"k": "v"}, and Order ends with reject_reason and
// broker_notice.
TEST(RecordDebugTextTest, RecordsPrintFieldNamesInDeclarationOrder) {
    EXPECT_EQ(debug_text(PositionKey{"42", std::nullopt}), R"(PositionKey { instrument_id: Some("42"), position_code: None })");
    EXPECT_EQ(debug_text(PriceQuote{"X", 1.0, std::nullopt, 1e-7, 5}),
              R"(PriceQuote { symbol: "X", bid: Some(1.0), ask: None, last: Some(1e-7), timestamp: Some(5) })");
    Instrument instrument;
    instrument.instrument_type = "FX";
    instrument.additional_fields = std::map<std::string, std::string>{{"k", "v"}};
    const std::string text = debug_text(instrument);
    EXPECT_TRUE(text.starts_with(R"(Instrument { id: None, symbol: None, description: None, instrument_type: Some("FX"),)"))
        << text;
    EXPECT_TRUE(text.ends_with(R"(additional_fields: Some({"k": "v"}) })")) << text;
    Order order;
    order.order_chain_id = "c";
    order.broker_notice = "n";
    EXPECT_NE(debug_text(order).find(R"(order_chain_id: Some("c"))"), std::string::npos);
    EXPECT_TRUE(debug_text(order).ends_with(R"(reject_reason: None, broker_notice: Some("n") })")) << debug_text(order);
}

}  // namespace
}  // namespace tallomir
