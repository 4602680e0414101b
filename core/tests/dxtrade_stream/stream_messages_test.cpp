// Envelopes to typed messages, the order fill-ins, the value and time texts, and messages to events.
#include "dxtrade/stream_events.h"
#include "dxtrade/stream_messages.h"
#include "dxtrade/stream_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tallomir {
namespace {

using nlohmann::json;

// Builds the envelope the way the frame parser hands it on. The account id defaults to JSON null,
// the same as an envelope without one.
StreamMessage dispatch(const std::string& type, json body, json account_id = nullptr) {
    return dispatch_message(WsEnvelope{type, std::move(account_id), std::move(body)});
}

// The names must stay in the order of the StreamMessage alternatives, because the lookup goes by
// index(). A reordered variant would mislabel every result without failing to compile. Other is
// the last, at index 10.
std::string variant_name(const StreamMessage& message) {
    static const char* const names[] = {"Accounts", "AccountSwitched", "AccountMetrics", "Orders",
                                        "Positions", "Instruments", "Quote", "Trade",
                                        "Summary", "ShortLocateDestinations", "Other"};
    return names[message.value.index()];
}

// Every kind against the four shapes of body that a faulty server may send.
TEST(DispatchMessage, BodyShapesPerKind) {
    // The kind expected for a null body, an empty array and an empty object. List kinds accept
    // only an array. ACCOUNTS needs an object. ACCOUNT_SWITCHED never falls back to Other.
    // SHORT_LOCATE_DESTINATIONS accepts both an array and an object. Type names match
    // case-sensitively, so "quote" and "" are Other.
    struct Case {
        const char* type;
        const char* null_body;
        const char* empty_array;
        const char* empty_object;
    };
    const Case cases[] = {
        {"ACCOUNTS", "Other", "Other", "Accounts"},
        {"ACCOUNT_SWITCHED", "AccountSwitched", "AccountSwitched", "AccountSwitched"},
        {"ACCOUNT_METRICS", "Other", "Other", "Other"},
        {"ORDERS", "Other", "Orders", "Other"},
        {"POSITIONS", "Other", "Positions", "Other"},
        {"QUOTE", "Other", "Quote", "Other"},
        {"TRADE", "Other", "Trade", "Other"},
        {"SUMMARY", "Other", "Summary", "Other"},
        {"SHORT_LOCATE_DESTINATIONS", "Other", "ShortLocateDestinations", "ShortLocateDestinations"},
        {"INSTRUMENTS", "Other", "Instruments", "Other"},
        {"quote", "Other", "Other", "Other"},
        {"", "Other", "Other", "Other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(variant_name(dispatch(c.type, nullptr)), c.null_body);
        EXPECT_EQ(variant_name(dispatch(c.type, json::array())), c.empty_array);
        EXPECT_EQ(variant_name(dispatch(c.type, json::object())), c.empty_object);
    }
}

// A body that a known type cannot read falls back to Other in the same way as an unknown type. The
// type and body are kept equal to what was received.
TEST(DispatchMessage, OtherKeepsTypeAndBodyAsReceived) {
    const json body = {{"b", 1}, {"a", json::array({1, 2})}};
    for (const char* type : {"NEWS", "ORDERS"}) {
        auto message = dispatch(type, body);
        auto* other = std::get_if<StreamMessage::Other>(&message.value);
        ASSERT_NE(other, nullptr) << type;
        EXPECT_EQ(other->type, type);
        EXPECT_EQ(other->body, body);
    }
}

// An account may come as an object or as the array form [id, code, paperMoney]. The message keeps
// ids as JSON; the event turns them to text. So 12345 becomes "12345", 7 becomes "7" and null
// becomes "". The element with only a null id is still kept, giving three accounts.
TEST(DispatchMessage, Accounts) {
    auto message = dispatch("ACCOUNTS", json::parse(R"({"currentAccount":{"id":12345,"paperMoney":true},
        "availableAccounts":[{"id":"A1","accountCode":"C1","tradeAssetTypes":["EQUITY"]},{"id":null},[7,"C7",false]]})"));
    auto* accounts = std::get_if<StreamMessage::Accounts>(&message.value);
    ASSERT_NE(accounts, nullptr);
    ASSERT_TRUE(accounts->current_account);
    EXPECT_EQ(accounts->current_account->id, json(12345));
    ASSERT_EQ(accounts->available_accounts.size(), 3u);
    EXPECT_EQ(accounts->available_accounts[2].paper_money, false);

    auto events = message_to_events(std::move(message));
    ASSERT_EQ(events.size(), 1u);
    const auto& event = std::get<event::Accounts>(events[0]);
    EXPECT_EQ(event.current_account->id, "12345");
    EXPECT_EQ(event.current_account->paper_money, true);
    EXPECT_EQ(event.available_accounts[0].id, "A1");
    EXPECT_EQ(event.available_accounts[0].account_code, "C1");
    EXPECT_EQ(event.available_accounts[0].trade_asset_types, std::vector<std::string>{"EQUITY"});
    EXPECT_EQ(event.available_accounts[1].id, "");
    EXPECT_EQ(event.available_accounts[2].id, "7");
    EXPECT_EQ(event.available_accounts[2].account_code, "C7");
}

// Any of these faults turns the whole ACCOUNTS message into Other rather than dropping one
// account. A null currentAccount is allowed and reads as absent.
TEST(DispatchMessage, AccountsBodyFaults) {
    const char* faulty[] = {
        R"({"availableAccounts":null})",          // a list that defaults to empty may not be null
        R"({"availableAccounts":[{"accountCode":"x"}]})",  // an account without id
        R"({"currentAccount":{"id":"A","paperMoney":"yes"}})",
        R"([])",
    };
    for (const char* body : faulty) {
        EXPECT_EQ(variant_name(dispatch("ACCOUNTS", json::parse(body))), "Other") << body;
    }
    auto message = dispatch("ACCOUNTS", json::parse(R"({"currentAccount":null})"));
    EXPECT_FALSE(std::get<StreamMessage::Accounts>(message.value).current_account);
}

// ACCOUNT_SWITCHED never fails. A number id, a null body, an array body or an object without the
// key all give an empty account id.
TEST(DispatchMessage, AccountSwitchedTakesOnlyAStringId) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"accountId":"A1"})", "A1"}, {R"({"accountId":42})", ""}, {"null", ""}, {R"(["A1"])", ""}, {"{}", ""}};
    for (const auto& [body, id] : cases) {
        auto message = dispatch("ACCOUNT_SWITCHED", json::parse(body));
        EXPECT_EQ(std::get<StreamMessage::AccountSwitched>(message.value).account_id, id) << body;
    }
}

// allMetrics must be an object. The envelope's numeric account id 12345 becomes the text "12345".
// A metric that is not sent reads as absent. A metric sent as a string fails the whole message.
TEST(DispatchMessage, AccountMetricsNeedsAllMetrics) {
    EXPECT_EQ(variant_name(dispatch("ACCOUNT_METRICS", json::parse(R"({"allMetrics":null})"), "A1")), "Other");
    auto message = dispatch("ACCOUNT_METRICS", json::parse(R"({"allMetrics":{"equity":5}})"), 12345);
    const auto& metrics = std::get<StreamMessage::AccountMetrics>(message.value);
    EXPECT_EQ(metrics.account_id, "12345");
    EXPECT_EQ(metrics.metrics.equity, 5.0);
    EXPECT_FALSE(metrics.metrics.open_pl);
    EXPECT_EQ(variant_name(dispatch("ACCOUNT_METRICS", json::parse(R"({"allMetrics":{"equity":"5"}})"))), "Other");
}

// Quotes come in object or array form. An element without a symbol ({"bid":2}) is dropped rather
// than failing the message, so three elements give two quotes. The fourth PriceQuote field takes
// markPrice for QUOTE and last for TRADE, and the fifth takes date or time. A fractional time, a
// volume of 2^64-1 or a six-element array form fail the whole message, while an unknown object key
// does not.
TEST(DispatchMessage, QuotesTradesAndSummaries) {
    auto quote = dispatch("QUOTE", json::parse(R"([{"symbol":"X","bid":1.5,"markPrice":1.6,"date":7},{"bid":2},["Y",2.5]])"));
    const auto& quotes = std::get<StreamMessage::Quote>(quote.value).quotes;
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_EQ(quotes[0], (PriceQuote{"X", 1.5, std::nullopt, 1.6, 7}));
    EXPECT_EQ(quotes[1], (PriceQuote{"Y", 2.5, std::nullopt, std::nullopt, std::nullopt}));

    auto trade = dispatch("TRADE", json::parse(R"([{"symbol":"X","last":10,"time":5,"volume":100}])"));
    EXPECT_EQ(std::get<StreamMessage::Trade>(trade.value).quotes[0], (PriceQuote{"X", std::nullopt, std::nullopt, 10.0, 5}));
    EXPECT_EQ(variant_name(dispatch("TRADE", json::parse(R"([{"symbol":"X","time":1.5}])"))), "Other");
    EXPECT_EQ(variant_name(dispatch("TRADE", json::parse(R"([{"symbol":"X","volume":18446744073709551615}])"))), "Other");
    EXPECT_EQ(variant_name(dispatch("QUOTE", json::parse(R"([{"symbol":"X","bid":1.5,"ask":2,"date":1,"markPrice":1,"extra":1}, [1,2,3,4,5,6]])"))), "Other");

    // A SUMMARY element carrying only a symbol and dayHigh yields no quote, and therefore no
    // event.
    auto summary = dispatch("SUMMARY", json::parse(R"([{"symbol":"X","dayHigh":3}])"));
    EXPECT_TRUE(std::get<StreamMessage::Summary>(summary.value).quotes.empty());
    EXPECT_TRUE(message_to_events(std::move(summary)).empty());

    // Each quote becomes its own PriceUpdate event, in the order received.
    auto events = message_to_events(dispatch("QUOTE", json::parse(R"([{"symbol":"A"},{"symbol":"B"},{"symbol":"C"}])")));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<event::PriceUpdate>(events[2]).quote.symbol, "C");
}

// destinationCodes becomes the list of destinations as given. A null list fails the message.
TEST(DispatchMessage, ShortLocateDestinations) {
    auto message = dispatch("SHORT_LOCATE_DESTINATIONS", json::parse(R"({"destinationCodes":["LOC1","LOC2"]})"));
    EXPECT_EQ(std::get<StreamMessage::ShortLocateDestinations>(message.value).destinations,
              (std::vector<std::string>{"LOC1", "LOC2"}));
    EXPECT_EQ(variant_name(dispatch("SHORT_LOCATE_DESTINATIONS", json::parse(R"({"destinationCodes":null})"))), "Other");
}

// The envelope's account id reaches the Positions event as text. An instrument's numeric id 1
// becomes "1". A quantity sent as a string fails the whole POSITIONS message.
TEST(DispatchMessage, PositionsAndInstrumentsKeepAccountText) {
    auto positions = dispatch("POSITIONS", json::parse(R"([{"uid":"u1","quantity":-3}])"), "A1");
    auto events = message_to_events(std::move(positions));
    const auto& event = std::get<event::Positions>(events.at(0));
    EXPECT_EQ(event.account_id, "A1");
    EXPECT_EQ(event.positions.at(0).quantity, -3.0);

    auto instruments = dispatch("INSTRUMENTS", json::parse(R"([{"id":1,"symbol":"AAPL"}])"));
    EXPECT_EQ(std::get<StreamMessage::Instruments>(instruments.value).instruments.at(0).id, "1");
    EXPECT_EQ(variant_name(dispatch("POSITIONS", json::parse(R"([{"quantity":"3"}])"))), "Other");
}

// ---- Order fill-ins ----

Order dispatch_order(const std::string& order_json, json account_id = "ACC") {
    // Wraps one order into an ORDERS array under the account "ACC" by default. It returns the
    // order after the fill-ins have run.
    auto message = dispatch("ORDERS", json::array({json::parse(order_json)}), std::move(account_id));
    return std::get<StreamMessage::Orders>(message.value).orders.at(0);
}

// When instrument is missing, it is taken from the smallest key of the instruments object ("a"
// before "b"). An empty object or an array leaves it absent. An instrument that is sent is kept.
TEST(OrderFillIns, InstrumentFromTheSmallestKey) {
    EXPECT_EQ(dispatch_order(R"({"instruments":{"b":1,"a":2}})").instrument, "a");
    EXPECT_FALSE(dispatch_order(R"({"instruments":{}})").instrument);
    EXPECT_FALSE(dispatch_order(R"({"instruments":["a"]})").instrument);
    EXPECT_EQ(dispatch_order(R"({"instrument":"KEEP","instruments":{"a":1}})").instrument, "KEEP");
}

// The side comes from the sign of the quantity. Negatives give SELL; zero and negative zero give
// BUY. A string quantity counts as absent, and a side that is sent wins. JSON has no NaN, so
// fill_in_order is called directly to show that NaN gives SELL.
TEST(OrderFillIns, SideFromTheSignOfTheQuantity) {
    EXPECT_EQ(dispatch_order(R"({"quantity":-2})").side, "SELL");
    EXPECT_EQ(dispatch_order(R"({"quantity":0})").side, "BUY");
    EXPECT_EQ(dispatch_order(R"({"quantity":-0.0})").side, "BUY");
    EXPECT_EQ(dispatch_order(R"({"quantity":3})").side, "BUY");
    EXPECT_FALSE(dispatch_order(R"({"quantity":"3"})").side);  // a string quantity reads as absent
    EXPECT_EQ(dispatch_order(R"({"quantity":-2,"side":"BUY"})").side, "BUY");

    Order not_a_number;
    not_a_number.quantity = std::numeric_limits<double>::quiet_NaN();
    fill_in_order(not_a_number, "");
    EXPECT_EQ(not_a_number.side, "SELL");
}

// The account comes from the envelope and tif from timeInForce. The issue time comes from
// createdTime and the transaction time from modifiedTime, each as seconds-precision UTC text, so
// 86400999 ms gives 1970-01-02T00:00:00Z.
TEST(OrderFillIns, AccountTifAndTimes) {
    const Order order = dispatch_order(R"({"timeInForce":"GTC","createdTime":86400999,"modifiedTime":0})");
    EXPECT_EQ(order.account, "ACC");
    EXPECT_EQ(order.tif, "GTC");
    EXPECT_EQ(order.issue_time, "1970-01-02T00:00:00Z");
    EXPECT_EQ(order.transaction_time, "1970-01-01T00:00:00Z");

    // With both modifiedTime 0 and lastFillTime -1000 present, the transaction time comes from
    // lastFillTime. A createdTime of -1 formats to empty text, which is still set. A null envelope
    // account leaves account absent.
    const Order filled = dispatch_order(R"({"modifiedTime":0,"lastFillTime":-1000,"createdTime":-1})", nullptr);
    EXPECT_FALSE(filled.account);
    EXPECT_EQ(filled.transaction_time, "1969-12-31T23:59:59Z");
    EXPECT_EQ(filled.issue_time, "");  // present and empty

    // Fields that are sent are never overwritten by the fill-ins. Without any time field, the
    // transaction time stays absent.
    const Order kept = dispatch_order(R"({"account":"OWN","tif":"DAY","timeInForce":"GTC","issueTime":"x","createdTime":0})");
    EXPECT_EQ(kept.account, "OWN");
    EXPECT_EQ(kept.tif, "DAY");
    EXPECT_EQ(kept.issue_time, "x");
    EXPECT_FALSE(dispatch_order("{}").transaction_time);
}

// One element that is not an order fails the whole body, so the valid first order is lost too.
TEST(OrderFillIns, OneBadElementFailsTheWholeBody) {
    EXPECT_EQ(variant_name(dispatch("ORDERS", json::parse(R"([{"quantity":1},"x"])"))), "Other");
}

// ---- Texts ----

TEST(FormatEpochMillis, Table) {
    // Whole seconds format as UTC, and 86400999 drops its milliseconds. A negative value that is
    // not a whole second (-1, -86400001) gives empty text. Years above 9999 take a "+", years
    // below zero take a "-" with four digits, and both int64 extremes give empty text.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {86400000, "1970-01-02T00:00:00Z"},
        {86400999, "1970-01-02T00:00:00Z"},
        {-1000, "1969-12-31T23:59:59Z"},
        {-1, ""},
        {-86400001, ""},
        {951782400000, "2000-02-29T00:00:00Z"},
        {1765700100000, "2025-12-14T08:15:00Z"},
        {253402300799000, "9999-12-31T23:59:59Z"},
        {253402300800000, "+10000-01-01T00:00:00Z"},
        {-62167219200000, "0000-01-01T00:00:00Z"},
        {-62167219201000, "-0001-12-31T23:59:59Z"},
        {std::numeric_limits<std::int64_t>::max(), ""},
        {std::numeric_limits<std::int64_t>::min(), ""},
    };
    for (const auto& [millis, text] : cases) EXPECT_EQ(format_epoch_millis(millis), text) << millis;
}

// Strings come back unquoted and unescaped, and null as empty text. Integers print as written, up
// to 2^64-1. A float always shows a fraction or an exponent: 1e2 gives "100.0", 1e16 gives "1e16"
// and 1.5e-7 keeps its exponent. Arrays and objects print compactly, with object keys sorted.
TEST(ValueToString, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"null", ""},
        {R"("a \"b\"")", R"(a "b")"},
        {"12345", "12345"},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"5.0", "5.0"},
        {"1e2", "100.0"},
        {"1e16", "1e16"},
        {"0.00001", "0.00001"},
        {"1.5e-7", "1.5e-7"},
        {"true", "true"},
        {"[1, 2.5]", "[1,2.5]"},
        {R"({"b": 1, "a": [null]})", R"({"a":[null],"b":1})"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(value_to_string(json::parse(value)), text) << value;
}

// An empty ORDERS list or an empty destinations object still gives one event. Other and an empty
// QUOTE list give none.
TEST(MessageToEvents, OneEventPerMessageKind) {
    EXPECT_EQ(message_to_events(dispatch("ACCOUNT_SWITCHED", {{"accountId", "B"}})).size(), 1u);
    EXPECT_EQ(message_to_events(dispatch("ORDERS", json::array(), "A")).size(), 1u);
    EXPECT_EQ(message_to_events(dispatch("SHORT_LOCATE_DESTINATIONS", json::object())).size(), 1u);
    EXPECT_TRUE(message_to_events(dispatch("NEWS", json::object())).empty());
    EXPECT_TRUE(message_to_events(dispatch("QUOTE", json::array())).empty());
}

}  // namespace
}  // namespace tallomir
