// Symbol search and contract details of the Interactive Brokers broker.

#include "error.h"
#include "ibkr/symbol_search.h"
#include "ibkr_test_support.h"

#include <gtest/gtest.h>

namespace tallomir {
namespace {

using namespace ibkr_test;
using fake_tws::FakeTws;

// security_type_name matches codes case-sensitively, so "stk" is not a stock. Any code outside the
// known set, the empty one included, comes back as Other with the code quoted and escaped: quotes
// and backslashes get a backslash, tab and newline turn into \t and \n, and a single quote stays
// as it is.
TEST(SecurityTypeName, KnownCodesAndEscapedOthers) {
    const std::pair<std::string, std::string> cases[] = {
        {"STK", "Stock"},     {"OPT", "Option"},        {"FUT", "Future"},        {"IND", "Index"},
        {"FOP", "FuturesOption"}, {"CASH", "ForexPair"}, {"BAG", "Spread"},       {"WAR", "Warrant"},
        {"BOND", "Bond"},     {"CMDTY", "Commodity"},   {"NEWS", "News"},         {"FUND", "MutualFund"},
        {"CRYPTO", "Crypto"}, {"CFD", "CFD"},           {"stk", "Other(\"stk\")"}, {"XYZ", "Other(\"XYZ\")"},
        {"", "Other(\"\")"},  {"a\"b\\c", "Other(\"a\\\"b\\\\c\")"}, {"it's", "Other(\"it's\")"},
        {"a\tb\n", "Other(\"a\\tb\\n\")"},
    };
    // The code is streamed into the failure message so that a failing row names its own input.
    for (const auto& [code, word] : cases) EXPECT_EQ(security_type_name(code), word) << code;
}

// Each test gets its own FakeTws, and SetUp connects to that fake's port. Members are destroyed in
// reverse order, so the connection goes away before the fake it talks to.
class SymbolTest : public ::testing::Test {
protected:
    void SetUp() override { connection = connect_ibkr(ibkr_config(fake.port()), fast_timings()); }
    const Broker& broker() const { return *connection.broker; }
    // Returns the detail text of the CoreError that the call throws, and lets other exception
    // types propagate. If nothing is thrown, it records a failure and returns an empty string, so
    // a comparison that follows fails as well.
    std::string error_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const CoreError& error) {
            return error.detail();
        }
        ADD_FAILURE() << "no error";
        return "";
    }

    FakeTws fake;
    BrokerConnection connection;
};

// The suggestions keep TWS's order. A con_id of -1 becomes the text "-1", an empty description
// becomes nullopt, and an unknown type such as WEIRD falls to Other.
TEST_F(SymbolTest, SearchKeepsTwsOrderAndFillsEachSuggestion) {
    fake.set_symbol_samples({
        {.con_id = 265598, .symbol = "AAPL", .sec_type = "STK", .description = "APPLE INC"},
        {.con_id = -1, .symbol = "AAPL", .sec_type = "BOND", .description = ""},
        {.con_id = 3, .symbol = "AAP", .sec_type = "WEIRD", .description = "ADVANCE"},
    });
    const auto suggestions = broker().search_symbol("AAP");
    ASSERT_EQ(suggestions.size(), 3u);
    EXPECT_EQ(suggestions[0].id, "265598");
    EXPECT_EQ(suggestions[0].name, "AAPL");
    EXPECT_EQ(suggestions[0].description, "APPLE INC");
    EXPECT_EQ(suggestions[0].type, "Stock");
    EXPECT_EQ(suggestions[1].id, "-1");
    EXPECT_EQ(suggestions[1].description, std::nullopt);
    EXPECT_EQ(suggestions[1].type, "Bond");
    EXPECT_EQ(suggestions[2].type, "Other(\"WEIRD\")");
    // Exactly one message with id 81 reaches the fake, and its field 2 holds the searched text
    // unchanged.
    const auto requests = fake.received_with_id(81);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fields.at(2), "AAP");
}

// rfind(prefix, 0) == 0 is a starts-with test: TWS's error is wrapped after the fixed prefix.
TEST_F(SymbolTest, SearchErrorsAndSilence) {
    fake.set_symbol_samples_error(321, "Error validating request");
    const std::string error = error_of([&] { broker().search_symbol("AAPL"); });
    EXPECT_EQ(error.rfind("Symbol search failed: ", 0), 0u) << error;

    // When TWS sends no answer, the search returns an empty list instead of an error.
    fake.set_symbol_samples_silent(true);
    EXPECT_TRUE(broker().search_symbol("NOMATCH").empty()) << "TWS's silence is an empty answer";
}

// Two detail rows come back, and only the first shapes the instrument. The empty multiplier leaves
// the multiplier unset, and "A;B" is rejoined as "A; B".
TEST_F(SymbolTest, InstrumentFromTheFirstContractDetails) {
    fake.set_contract_details("AAPL", {{.symbol = "AAPL", .con_id = 265598, .min_tick = "0.01", .multiplier = "",
                                        .long_name = "APPLE INC", .trading_hours = "A;B"},
                                       {.symbol = "AAPL", .con_id = 1, .long_name = "SECOND"}});
    Instrument expected;
    expected.id = "265598";
    expected.symbol = "AAPL";
    expected.description = "APPLE INC";
    expected.instrument_type = "Stock";
    expected.currency = "USD";
    expected.price_increment = 0.01;
    expected.trading_hours = "A; B";
    EXPECT_EQ(broker().get_instrument_info("AAPL"), expected);
    // The contract details request (id 9) carries the symbol, STK, SMART and USD at fields 4, 5,
    // 10 and 12.
    const auto requests = fake.received_with_id(9);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fields.at(4), "AAPL");
    EXPECT_EQ(requests[0].fields.at(5), "STK");
    EXPECT_EQ(requests[0].fields.at(10), "SMART");
    EXPECT_EQ(requests[0].fields.at(12), "USD");
}

// A tick of zero or below, or the largest double, gives no increment. The multiplier must be the
// whole text, so surrounding spaces reject it, while "1e2" reads as 100. Hours are split on ';'
// and rejoined with "; ", keeping empty pieces, so ";;" becomes "; ; ".
TEST(InstrumentFields, TickMultiplierAndTradingHours) {
    struct Case {
        double min_tick;
        std::string multiplier;
        std::string hours;
        std::optional<double> increment;
        std::optional<double> parsed_multiplier;
        std::string joined;
    };
    const Case cases[] = {
        {0.01, "100", "A;B", 0.01, 100.0, "A; B"},
        {0.0, "1e2", "A;B;", std::nullopt, 100.0, "A; B; "},
        {-1.0, " 100", "", std::nullopt, std::nullopt, ""},
        {0.5, "abc", ";;", 0.5, std::nullopt, "; ; "},
        {0.5, "", "X", 0.5, std::nullopt, "X"},
        {1.7976931348623157e308, "100 ", "X", std::nullopt, std::nullopt, "X"},
    };
    for (const auto& c : cases) {
        tws::ContractDetails details;
        details.contract.sec_type = "STK";
        details.min_tick = c.min_tick;
        details.contract.multiplier = c.multiplier;
        details.trading_hours = c.hours;
        const Instrument instrument = make_ibkr_instrument(details);
        EXPECT_EQ(instrument.price_increment, c.increment) << c.min_tick;
        EXPECT_EQ(instrument.multiplier, c.parsed_multiplier) << "'" << c.multiplier << "'";
        EXPECT_EQ(instrument.trading_hours, c.joined) << c.hours;
        // The fields that this builder does not fill stay empty whatever the inputs are.
        EXPECT_FALSE(instrument.additional_fields || instrument.open || instrument.subtype || instrument.precision ||
                     instrument.pips_size || instrument.quantity_increment || instrument.lot_size);
    }
}

// An empty list and TWS error 200 both read as "No contract found"; any other TWS code is wrapped
// with its number and text.
TEST_F(SymbolTest, UnknownSymbolAndFailures) {
    fake.set_contract_details("NOPE", {});
    EXPECT_EQ(error_of([&] { broker().get_instrument_info("NOPE"); }), "No contract found for NOPE");

    // TWS's own way of saying that it knows no such contract.
    fake.fail_request(9, 200, "No security definition has been found for the request");
    EXPECT_EQ(error_of([&] { broker().get_instrument_info("zzzz"); }), "No contract found for zzzz");

    fake.fail_request(9, 321, "Error validating request");
    const std::string error = error_of([&] { broker().get_instrument_info("zzzz"); });
    EXPECT_EQ(error, "Contract details failed: TWS error 321: Error validating request");
    // The injected failure is cleared so that the silent case below is not answered by it.
    fake.clear_failed_requests();

    fake.set_contract_details_silent(true);
    // A request with no answer also fails under the same prefix, which differs from the silent
    // symbol search.
    EXPECT_EQ(error_of([&] { broker().get_instrument_info("AAPL"); }).rfind("Contract details failed: ", 0), 0u);
}

}  // namespace
}  // namespace tallomir
