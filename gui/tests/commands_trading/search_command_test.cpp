// search_symbol: the two local passes, the broker's search, the instrument information fallback, null.

#include "command_fixture.h"
#include "commands/search_command.h"

#include <map>

namespace tallomir::test {
namespace {

using commands::borrow_status_of;
using Fields = std::map<std::string, std::string>;

// Gives a copy of the instrument with its additional fields replaced; those fields are what
// borrow_status_of reads for the borrow status.
Instrument with_fields(Instrument i, Fields fields) {
    i.additional_fields = std::move(fields);
    return i;
}

class SearchSymbol : public CommandTest {
protected:
    // Puts only the instrument list in the snapshot that search_symbol reads first; every other
    // AppState field stays default.
    void store_instruments(std::vector<Instrument> instruments) {
        AppState state;
        state.instruments = std::move(instruments);
        store_snapshot(state);
    }
    // Folds success and failure into one string, so each case compares a single value: the JSON
    // text, or "error: " and the message.
    std::string search(const std::string& query) {
        const auto result = commands::search_symbol(ctx(), query);
        return result.ok() ? result.text() : "error: " + result.text();
    }
};

TEST_F(SearchSymbol, FindsInTheSnapshotWithoutTheBroker) {
    store_instruments({
        instrument("0", std::nullopt, "no symbol"),
        with_fields(instrument("1", "AAPL", "Apple"), {{"VELOCITY_EASY_TO_BORROW", "true"}}),
        instrument("2", "AAL"),
        instrument("3", "msft", "Microsoft"),
        with_fields(instrument("4", "STRASSE", "Street"), {{"VISION_EASY_TO_BORROW", "false"}}),
    });
    // For "aa", no symbol equals AA, and both AAPL (second stored) and AAL (third) start with it,
    // so the earlier AAPL wins. The empty query is a prefix of every symbol, and instrument "0" is
    // passed over because it has no symbol.
    const std::pair<const char*, const char*> cases[] = {
        {"aapl", R"({"symbol":"AAPL","description":"Apple","borrow_status":"ETB"})"},  // pass one
        {"aa", R"({"symbol":"AAPL","description":"Apple","borrow_status":"ETB"})"},    // pass two: first prefix
        {"AAL", R"({"symbol":"AAL","description":""})"},  // no description: empty text; no fields: no key
        {"msft", R"({"symbol":"msft","description":"Microsoft"})"},  // stored lower case: pass two, as stored
        {"straße", R"({"symbol":"STRASSE","description":"Street","borrow_status":"HTB"})"},  // ß is SS
        {"", R"({"symbol":"AAPL","description":"Apple","borrow_status":"ETB"})"},  // the first with a symbol
    };
    // Streaming the query names the failing case in the test output.
    for (const auto& [query, expected] : cases) EXPECT_EQ(search(query), expected) << query;
}

// AAPLX comes first and starts with AAPL, yet the exact AAPL is returned, so the exact pass looks
// at every instrument before any prefix is taken.
TEST_F(SearchSymbol, ExactMatchBeatsAnEarlierPrefix) {
    store_instruments({instrument("1", "AAPLX"), instrument("2", "AAPL")});
    EXPECT_EQ(search("aapl"), R"({"symbol":"AAPL","description":""})");
}

TEST_F(SearchSymbol, BorrowStatusOfAdditionalFields) {
    // These cases pin the rule: an upper-case key ending in EASY_TO_BORROW with the exact value
    // "true" gives ETB; any other value, such as "TRUE", " true" or "false", gives HTB; no such
    // key, or no fields at all, gives nothing.
    const std::pair<std::optional<Fields>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {Fields{}, std::nullopt},
        {Fields{{"VELOCITY_EASY_TO_BORROW", "true"}}, "ETB"},
        {Fields{{"VISION_EASY_TO_BORROW", "TRUE"}}, "HTB"},
        {Fields{{"EASY_TO_BORROW", "false"}}, "HTB"},
        {Fields{{"EASY_TO_BORROW", " true"}}, "HTB"},
        {Fields{{"easy_to_borrow", "true"}, {"SHORTABLE", "true"}}, std::nullopt},  // case-sensitive marker
    };
    for (const auto& [fields, expected] : cases) EXPECT_EQ(borrow_status_of(fields), expected);
}

// MSFT is the only stored symbol, so "aapl" has no local match and goes to the broker.
TEST_F(SearchSymbol, AsksTheBrokerWhenTheSnapshotDoesNotKnowTheSymbol) {
    store_instruments({instrument("1", "MSFT")});
    connect_broker();
    SymbolSuggestion nameless;
    nameless.description = "no name";
    SymbolSuggestion near;
    near.name = "AAPLX";
    SymbolSuggestion exact;
    exact.name = "AAPL";
    exact.description = "Apple Inc";

    broker->suggestions = {near, exact};
    // The exact name wins even when it is not the first suggestion; the description comes from the
    // suggestion itself.
    EXPECT_EQ(search("aapl"), R"({"symbol":"AAPL","description":"Apple Inc"})");
    broker->suggestions = {nameless, near};
    EXPECT_EQ(search("aapl"), R"({"symbol":"","description":"no name"})");  // no exact name: the first
    EXPECT_EQ(broker->calls(), (std::vector<std::string>{"search_symbol", "search_symbol"}));
    EXPECT_EQ(broker->arguments().front(), std::vector<std::string>{"AAPL"});  // upper-cased
}

TEST_F(SearchSymbol, FallsBackToInstrumentInformation) {
    connect_broker();  // no snapshot: straight to the broker
    broker->instrument = with_fields(instrument("9", "GME", "GameStop"), {{"VELOCITY_EASY_TO_BORROW", "false"}});
    const char* found = R"({"symbol":"GME","description":"GameStop","borrow_status":"HTB"})";

    EXPECT_EQ(search("gme"), found);  // the search found nothing
    broker->search_failure = CoreError::http("HTTP 500 from /api/suggest: down");
    EXPECT_EQ(search("gme"), found);  // the search failed
    broker->instrument.reset();
    // With the search empty and the information call failing, the answer is the JSON literal null
    // and ok, not an error.
    EXPECT_EQ(search("gme"), "null");  // both failed: no error, nothing found

    // Each of the three searches tried the broker's search first and the instrument information
    // second.
    EXPECT_EQ(broker->calls(), (std::vector<std::string>{"search_symbol", "get_instrument_info", "search_symbol",
                                                         "get_instrument_info", "search_symbol",
                                                         "get_instrument_info"}));
    // Index 1 is the first get_instrument_info call, made with the upper-cased query.
    EXPECT_EQ(broker->arguments()[1], std::vector<std::string>{"GME"});
}

// A local hit needs no broker, but anything that must reach the broker fails with "Not connected"
// while none is connected.
TEST_F(SearchSymbol, FailuresThatReachThePage) {
    EXPECT_EQ(search("aapl"), "error: Not connected");  // no snapshot, no broker
    store_instruments({instrument("1", "MSFT")});
    EXPECT_EQ(search("aapl"), "error: Not connected");  // no local match, no broker

    connect_broker();
    broker->search_panics = true;
    const std::string answer = search("aapl");
    // An exception other than CoreError from the broker comes back as a task join error, with the
    // message following the prefix.
    EXPECT_TRUE(answer.starts_with("error: Task join error: ")) << answer;
    // Unlike a CoreError failure, a panic ends the search at once, with no fallback to the
    // instrument information.
    EXPECT_EQ(broker->calls(), std::vector<std::string>{"search_symbol"});  // the information is not tried
}

}  // namespace
}  // namespace tallomir::test
