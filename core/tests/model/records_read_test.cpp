/*
 * Checks the readers that turn parsed JSON bodies into Order, Position, Instrument and
 * AccountMetrics records. A record is accepted either as an object keyed by exact wire names or as
 * an array read by field position. Unknown keys are skipped, and a wrongly typed value fails with
 * a CoreError of kind Json whose detail text is compared word for word. The lenient id and number
 * readers, the key-to-position matchers and the text reader that adds line and column are tested
 * alongside. read_error runs a read and returns only the detail, so cases can sit in tables of
 * expected texts.
 */
#include "error.h"
#include "model/json_read.h"
#include "model/records.h"

#include <gtest/gtest.h>

namespace tallomir {
namespace {

using Json = nlohmann::json;

// The bare reader text of a failing read, or "" when it did not fail.
template <typename Read>
std::string read_error(Read read) {
    // Any exception other than CoreError escapes and fails the test. A CoreError of another kind
    // still returns its detail but records a failed expectation.
    try {
        read();
    } catch (const CoreError& error) {
        EXPECT_EQ(error.kind(), CoreError::Kind::Json);
        return error.detail();
    }
    return "";
}

// read_order takes the list body, so the object is wrapped in a one-element array. The size check
// catches a reader that drops or adds elements.
Order read_one_order(const std::string& object_text) {
    const auto orders = read_order(Json::array({Json::parse(object_text)}));
    EXPECT_EQ(orders.size(), 1u);
    return orders.at(0);
}

// Keys that differ only in case or spelling ("OrderId", "order_id") and the unknown "extra" are
// skipped rather than failing. Absent fields keep their defaults.
TEST(ReadOrderTest, ByKey) {
    const Order order = read_one_order(R"({
        "account": "ACC1", "orderId": 12345, "orderCode": "C1", "version": 3, "clientOrderId": "cl",
        "actionCode": "NEW", "legCount": 1, "type": "LIMIT", "instrument": "AAPL", "status": "WORKING",
        "finalStatus": false, "side": "BUY", "tif": "DAY",
        "legs": [{"instrument": "AAPL", "positionEffect": "OPENING", "price": 10, "quantity": "7"}],
        "issueTime": "2024-01-01T00:00:00Z", "transactionTime": "t", "orderChainId": "12345",
        "quantity": 10, "limitPrice": 189.5, "averagePrice": null, "filledQuantity": "3", "remainingQuantity": 7.0,
        "timeInForce": "GTC", "instruments": {"AAPL": 1}, "createdTime": 1700000000000, "modifiedTime": -5,
        "lastFillTime": null, "OrderId": "ignored", "order_id": "ignored", "extra": [1, {"x": null}]})");
    EXPECT_EQ(order.account, "ACC1");
    // orderId is given as the number 12345 and reads as the text "12345" through the lenient id
    // reading, the same as orderChainId given as a string.
    EXPECT_EQ(order.order_id, "12345");
    EXPECT_EQ(order.order_chain_id, "12345");
    EXPECT_EQ(order.version, 3);
    EXPECT_EQ(order.leg_count, 1);
    EXPECT_EQ(order.order_type, "LIMIT");
    EXPECT_EQ(order.final_status, false);
    ASSERT_TRUE(order.legs);
    ASSERT_EQ(order.legs->size(), 1u);
    EXPECT_EQ((*order.legs)[0].position_effect, "OPENING");
    EXPECT_EQ((*order.legs)[0].price, 10.0);
    EXPECT_EQ((*order.legs)[0].quantity, std::nullopt);  // a string is no lenient number
    EXPECT_EQ(order.quantity, 10.0);
    EXPECT_EQ(order.limit_price, 189.5);
    EXPECT_EQ(order.average_price, std::nullopt);
    // filledQuantity is the string "3", so it reads as absent, like the leg quantity.
    // remainingQuantity 7.0 is a JSON number and reads as 7.
    EXPECT_EQ(order.filled_quantity, std::nullopt);
    EXPECT_EQ(order.remaining_quantity, 7.0);
    EXPECT_EQ(order.time_in_force, "GTC");
    // instruments is kept as the raw JSON value, not as a typed record.
    EXPECT_EQ(order.instruments, Json::parse(R"({"AAPL": 1})"));
    EXPECT_EQ(order.created_time, 1700000000000);
    EXPECT_EQ(order.modified_time, -5);
    // An explicit null reads as absent, the same as a key that is not given.
    EXPECT_EQ(order.last_fill_time, std::nullopt);
}

// "[]" is a positional record with no elements. Every field stays absent, just as with an empty
// object.
TEST(ReadOrderTest, EmptyObjectAndEmptyArrayGiveAllAbsent) {
    EXPECT_EQ(read_one_order("{}"), Order{});
    EXPECT_EQ(read_one_order("[]"), Order{});
}

// In array form, element i fills the field that order_field maps to i: 13 is legs and 26 is
// lastFillTime. That makes 27 elements the most accepted, and a shorter array leaves the rest
// absent.
TEST(ReadOrderTest, ByPosition) {
    Json full = Json::array();
    full.push_back("ACC1");
    full.push_back(77);
    // Together with the two values above, this gives indices 0 to 26: 27 elements, one per field.
    for (int i = 2; i < 27; ++i) full.push_back(nullptr);
    full[26] = 42;  // lastFillTime
    full[13] = Json::array();  // legs
    const Order order = read_order(Json::array({full})).at(0);
    EXPECT_EQ(order.account, "ACC1");
    EXPECT_EQ(order.order_id, "77");
    // An empty array at position 13 gives legs that are present but empty, which is distinct from
    // absent.
    EXPECT_EQ(order.legs, std::vector<OrderLeg>{});
    EXPECT_EQ(order.last_fill_time, 42);

    // With two elements, only account and orderId are filled. Here orderId comes from a string
    // rather than a number.
    const Order two = read_one_order(R"(["A", "B"])");
    EXPECT_EQ(two.account, "A");
    EXPECT_EQ(two.order_id, "B");
    EXPECT_EQ(two.order_code, std::nullopt);

    // 28 elements is one more than the order has fields, and the error names the length it got.
    full.push_back(nullptr);
    EXPECT_EQ(read_error([&] { read_order(Json::array({full})); }),
              "invalid length 28, expected fewer elements in array");
}

// Strings give their content and numbers keep the form shown in the cases: 5.0 stays "5.0" and
// 1e21 stays "1e21". Booleans give their word, and arrays and objects give compact JSON with
// object keys sorted. Only null gives absent.
TEST(ReadLenientTest, IdTexts) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"12345", "12345"},
        {"\"12345\"", "12345"},
        {"\"\"", ""},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"5.0", "5.0"},
        {"1500.0", "1500.0"},
        {"1e21", "1e21"},
        {"true", "true"},
        {"false", "false"},
        {"[1, \"a\"]", "[1,\"a\"]"},
        {R"({"b": 1, "a": {"d": 2, "c": 3}})", R"({"a":{"c":3,"d":2},"b":1})"},
        {"null", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(read_lenient_text(Json::parse(text)), expected) << text;
    }
    // An instrument id given as an object reads as its compact text, keys in ascending byte order.
    const Position position = read_position(Json::parse(R"({"positionKey": {"instrumentId": {"z": 1, "a": 2}}})"));
    EXPECT_EQ(position.position_key->instrument_id, R"({"a":2,"z":1})");
}

// Only JSON numbers give a value. A numeric string, a boolean, null, an array or an object all
// give absent. The largest unsigned 64-bit integer converts to the nearest double.
TEST(ReadLenientTest, Numbers) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"10", 10.0},   {"-3", -3.0},   {"1.5", 1.5},       {"18446744073709551615", 18446744073709551615.0},
        {"\"10\"", {}}, {"true", {}},   {"null", {}},       {"[1]", {}},
        {"{}", {}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(read_lenient_number(Json::parse(text)), expected) << text;
    }
}

// Integer fields accept only integers: 3.0 fails as floating point, and 1e3 does too, shown as
// `1000.0`. Integers out of range fail as an invalid value. A top level that is not a record names
// the struct it expected.
TEST(ReadRecordErrorsTest, KindErrorTexts) {
    struct Case {
        const char* what;
        std::function<void()> read;
        std::string error;
    };
    // Each helper turns a JSON text into a deferred read, so the case table can hold the call and
    // read_error can run it later.
    auto order = [](const char* text) { return [text] { read_order(Json::array({Json::parse(text)})); }; };
    auto position = [](const char* text) { return [text] { read_position(Json::parse(text)); }; };
    auto instrument = [](const char* text) { return [text] { read_instrument(Json::parse(text)); }; };
    auto metrics = [](const char* text) { return [text] { read_account_metrics(Json::parse(text)); }; };
    const Case cases[] = {
        {"version with fraction", order(R"({"version": 3.0})"), "invalid type: floating point `3.0`, expected i64"},
        {"version as exponent", order(R"({"version": 1e3})"), "invalid type: floating point `1000.0`, expected i64"},
        {"version too big", order(R"({"version": 9223372036854775808})"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"version as text", order(R"({"version": "5"})"), "invalid type: string \"5\", expected i64"},
        {"createdTime 5.0", order(R"({"createdTime": 5.0})"), "invalid type: floating point `5.0`, expected i64"},
        {"account as number", order(R"({"account": -5})"), "invalid type: integer `-5`, expected a string"},
        {"finalStatus as text", order(R"({"finalStatus": "yes"})"), "invalid type: string \"yes\", expected a boolean"},
        {"legs as object", order(R"({"legs": {}})"), "invalid type: map, expected a sequence"},
        {"leg as text", order(R"({"legs": ["x"]})"), "invalid type: string \"x\", expected struct OrderLeg"},
        {"leg text field", order(R"({"legs": [{"instrument": [1]}]})"), "invalid type: sequence, expected a string"},
        {"position quantity true", position(R"({"quantity": true})"), "invalid type: boolean `true`, expected f64"},
        {"position quantity text", position(R"({"quantity": "a\"b\\"})"),
         R"(invalid type: string "a\"b\\", expected f64)"},
        {"position time 5.0", position(R"({"time": 5.0})"), "invalid type: floating point `5.0`, expected i64"},
        {"position key as text", position(R"({"positionKey": "k"})"),
         "invalid type: string \"k\", expected struct PositionKey"},
        {"position not a record", position("5"), "invalid type: integer `5`, expected struct Position"},
        {"precision too big", instrument(R"({"currencyPrecision": 2147483648})"),
         "invalid value: integer `2147483648`, expected i32"},
        {"precision too small", instrument(R"({"precision": -2147483649})"),
         "invalid value: integer `-2147483649`, expected i32"},
        {"precision 2.0", instrument(R"({"quantityPrecision": 2.0})"),
         "invalid type: floating point `2.0`, expected i32"},
        {"lotSize as text", instrument(R"({"lotSize": "10"})"), "invalid type: string \"10\", expected f64"},
        {"additionalFields number value", instrument(R"({"additionalFields": {"a": "x", "b": 1}})"),
         "invalid type: integer `1`, expected a string"},
        {"additionalFields as array", instrument(R"({"additionalFields": []})"),
         "invalid type: sequence, expected a map"},
        {"instrument as null", instrument("null"), "invalid type: null, expected struct Instrument"},
        {"metrics as text", metrics(R"("x")"), "invalid type: string \"x\", expected struct AccountMetrics"},
        {"metrics equity as text", metrics(R"({"equity": "10"})"), "invalid type: string \"10\", expected f64"},
        {"orders body as object", [] { read_order(Json::object()); }, "invalid type: map, expected a sequence"},
        {"null order element", [] { read_order(Json::parse("[{}, null]")); }, "invalid type: null, expected struct Order"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_error(c.read), c.error) << c.what;
    }
}

// The exact ends of the i32 and i64 ranges read without error. One step past each end (2147483648,
// -2147483649, 9223372036854775808) fails in the previous test.
TEST(ReadRecordErrorsTest, IntegerLimitsThatRead) {
    const Instrument instrument = read_instrument(Json::parse(R"({"currencyPrecision": -2147483648, "precision": 2147483647})"));
    EXPECT_EQ(instrument.currency_precision, INT32_MIN);
    EXPECT_EQ(instrument.precision, INT32_MAX);
    const Order order = read_one_order(R"({"version": -9223372036854775808, "legCount": 9223372036854775807})");
    EXPECT_EQ(order.version, INT64_MIN);
    EXPECT_EQ(order.leg_count, INT64_MAX);
}

TEST(ReadRecordErrorsTest, ListFailsOnItsFirstBadElement) {
    // The second element fails first; the third, also bad, is never reached; nothing is returned.
    const auto body = Json::parse(R"([{"orderId": 1}, {"version": 1.5}, {"account": 3}])");
    // The detail names only the type fault, not which element of the list held it.
    EXPECT_EQ(read_error([&] { read_order(body); }), "invalid type: floating point `1.5`, expected i64");
}

// A null given to an optional reader, at the top or nested, gives absent. An empty object gives a
// record with every field absent. So legs null and legs [] read differently.
TEST(ReadRecordTest, NestedAndOptionalValues) {
    EXPECT_EQ(read_one_order(R"({"legs": null})").legs, std::nullopt);
    EXPECT_EQ(read_one_order(R"({"legs": []})").legs, std::vector<OrderLeg>{});
    EXPECT_EQ(read_account_metrics(Json(nullptr)), std::nullopt);
    EXPECT_EQ(read_account_metrics(Json::object()), AccountMetrics{});
    EXPECT_EQ(read_order_leg(Json(nullptr)), std::nullopt);
    EXPECT_EQ(read_position_key(Json(nullptr)), std::nullopt);

    const Instrument instrument = read_instrument(Json::parse(
        R"({"id": 42, "symbol": "EURUSD", "type": "FX", "lotSize": 100000, "open": true,
            "additionalFields": {"k": "v", "a": ""}, "Symbol": "ignored"})"));
    EXPECT_EQ(instrument.id, "42");
    EXPECT_EQ(instrument.symbol, "EURUSD");
    EXPECT_EQ(instrument.instrument_type, "FX");
    EXPECT_EQ(instrument.lot_size, 100000.0);
    EXPECT_EQ(instrument.open, true);
    // additional_fields is a std::map, so the two entries compare in key order whatever their
    // input order. "Symbol" is skipped as an unknown key.
    EXPECT_EQ(instrument.additional_fields, (std::map<std::string, std::string>{{"a", ""}, {"k", "v"}}));

    // Positions read by index in the same order the writer uses for keys: uid, accountId,
    // positionKey, and so on, with time at index 8. The key at index 2 is itself read positionally
    // as instrument id, then position code.
    const Position position = read_position(Json::parse(R"(["u1", "A1", ["7", "PC"], 2, null, null, null, null, 5])"));
    EXPECT_EQ(position.uid, "u1");
    EXPECT_EQ(position.position_key, (PositionKey{"7", "PC"}));
    EXPECT_EQ(position.quantity, 2.0);
    EXPECT_EQ(position.time, 5);
}

// The JSON parser keeps the later value of a repeated key, so the invalid version 1.5 never
// reaches the reader and no duplicate error is raised. This differs from read_instrument_text
// below.
TEST(ReadRecordTest, ParsedBodiesKeepTheLaterOfTwoEqualKeys) {
    const auto orders = read_order(Json::parse(R"([{"orderId": 1, "version": 1.5, "orderId": "2", "version": 3}])"));
    EXPECT_EQ(orders.at(0).order_id, "2");
    EXPECT_EQ(orders.at(0).version, 3);
    // takeProfit null reads as absent. stopLoss is kept as raw JSON and written back with its keys
    // sorted, as the find below checks.
    const Position position = read_position(Json::parse(R"({"takeProfit": null, "stopLoss": {"b": 1, "a": 0}})"));
    EXPECT_EQ(position.take_profit, std::nullopt);
    const std::string written = serialize_position(position);
    EXPECT_NE(written.find(R"("takeProfit":null,"stopLoss":{"a":0,"b":1},)"), std::string::npos) << written;
}

// Each matcher returns the positional index of an exact key, and that index agrees with array
// reading: lastFillTime is 26, as in ByPosition. Variants in case, underscores or a trailing space
// give nullopt.
TEST(ReadRecordTest, KeyMatchersAreExact) {
    EXPECT_EQ(order_field("account"), 0u);
    EXPECT_EQ(order_field("type"), 7u);
    EXPECT_EQ(order_field("lastFillTime"), 26u);
    EXPECT_EQ(order_field("OrderId"), std::nullopt);
    EXPECT_EQ(order_field("order_id"), std::nullopt);
    EXPECT_EQ(order_leg_field("averagePrice"), 7u);
    EXPECT_EQ(position_field("symbol"), 13u);
    EXPECT_EQ(instrument_field("additionalFields"), 16u);
    EXPECT_EQ(position_key_field("positionCode"), 1u);
    EXPECT_EQ(account_metrics_field("dayOpenPl"), 11u);
    EXPECT_EQ(account_metrics_field("equity "), std::nullopt);
}

// Reads from raw text rather than from a parsed value. Positional arrays and whitespace around the
// object are accepted, and an empty object gives the empty record.
TEST(ReadInstrumentTextTest, ReadsLikeAParsedValue) {
    const std::string text = R"({"id": 7, "symbol": "AAPL", "precision": 2, "additionalFields": {"a": "1", "a": "2"},
        "extra": 1, "extra": {"deep": [1, {"x": 2}]}})";
    const Instrument instrument = read_instrument_text(text);
    EXPECT_EQ(instrument.id, "7");
    EXPECT_EQ(instrument.symbol, "AAPL");
    EXPECT_EQ(instrument.precision, 2);
    // A key given twice inside the map keeps its last value; an unknown key twice is no error.
    EXPECT_EQ(instrument.additional_fields, (std::map<std::string, std::string>{{"a", "2"}}));
    EXPECT_EQ(read_instrument_text(R"(["1", "S"])").symbol, "S");
    EXPECT_EQ(read_instrument_text(" {} \n"), Instrument{});
}

TEST(ReadInstrumentTextTest, ErrorsNameTheirPlace) {
    struct Case {
        std::string text;
        std::string error;  // exact
    };
    const Case cases[] = {
        {R"({"symbol": "A", "symbol": "B"})", "duplicate field `symbol` at line 1 column 24"},  // just after the repeated key
        {"{\"id\": 1,\n \"lotSize\": \"x\"}", "invalid type: string \"x\", expected f64 at line 2 column 15"},
        {R"("AAPL")", "invalid type: string \"AAPL\", expected struct Instrument at line 1 column 6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_error([&] { read_instrument_text(c.text); }), c.error) << c.text;
    }
    // 18 elements, one past the 17 instrument fields (additionalFields is index 16). Only the
    // prefix is checked, so the column is left open.
    const std::string too_long = "[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,1]";
    EXPECT_TRUE(read_error([&] { read_instrument_text(too_long); })
                    .starts_with("invalid length 18, expected fewer elements in array at line 1 column "));
    // Syntax faults carry the parser's own wording.
    EXPECT_NE(read_error([] { read_instrument_text(R"({"symbol": "A"} x)"); }), "");
    EXPECT_NE(read_error([] { read_instrument_text(""); }), "");
    // The 0xFF byte is not valid UTF-8 inside a string, so it fails at parsing, the same as
    // trailing text or empty input.
    EXPECT_NE(read_error([] { read_instrument_text("{\"symbol\": \"\xFF\"}"); }), "");
}

}  // namespace
}  // namespace tallomir

namespace tallomir {
namespace {

// detail() gives the bare text and fmt() adds the "JSON error: " prefix. read_text_list gives
// absent for null and fails on a non-array or on any non-string element.
TEST(JsonKindReadersTest, WireTypeHelpers) {
    EXPECT_EQ(missing_field_error("id").detail(), "missing field `id`");
    EXPECT_EQ(duplicate_field_error("name").detail(), "duplicate field `name`");
    EXPECT_EQ(invalid_length_error(0, "struct AccountsBody with 2 elements").fmt(),
              "JSON error: invalid length 0, expected struct AccountsBody with 2 elements");
    EXPECT_EQ(read_text_list(Json::parse(R"(["a", "b"])")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(read_text_list(Json(nullptr)), std::nullopt);
    EXPECT_EQ(read_error([] { read_text_list(Json::parse(R"(["a", 1])")); }), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(read_error([] { read_text_list(Json::parse(R"("a")")); }), "invalid type: string \"a\", expected a sequence");
}

}  // namespace
}  // namespace tallomir
