// The commands' diagnostic lines. The switch is read once per process, so the lines with diagnostics on
// are written by the DISABLED_ tests below in a child process started with TALLOMIR_DEBUG set; this
// process itself runs with diagnostics off.

#include "command_fixture.h"
#include "debug.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tallomir::test {
namespace {

// Set only in the command built below, so the parent and the child can tell themselves apart.
constexpr const char* kChildMarker = "TALLOMIR_TRADING_DIAG_CHILD";

// Whatever the caller's environment says, the tests of this process run with diagnostics off.
const bool diagnostics_off_here = [] {
    if (std::getenv(kChildMarker) == nullptr) ::unsetenv("TALLOMIR_DEBUG");
    return true;
}();

class TradingDiagChild : public CommandTest {};

// Skipped in normal runs. It is only run by the child, through --gtest_also_run_disabled_tests,
// and its call order fixes the order of the expected lines.
TEST_F(TradingDiagChild, DISABLED_WriteLines) {
    ASSERT_TRUE(debug_enabled());
    AppState state;
    state.instruments = {instrument("123", "AAPL")};
    Instrument borrowed = instrument("9", "GME");
    // A value with quotes, to show how the search line escapes them.
    borrowed.additional_fields = std::map<std::string, std::string>{{"EASY_TO_BORROW", "say \"no\""}};
    state.instruments.push_back(borrowed);
    state.accounts = {account("P1", true)};
    store_snapshot(state);

    // No broker: both order lines, then "Not connected".
    commands::place_order(ctx(), {"aapl", "SELL", "LIMIT", 150, 150.25, "DAY"});
    commands::search_symbol(ctx(), "gm");
    commands::search_symbol(ctx(), "zz");  // no match, no broker
    commands::switch_account(ctx(), "L9");  // blocked: only the first line

    connect_broker();
    commands::place_order(ctx(), {"aapl", "BUY", "MARKET", 0.5, std::nullopt, "DAY"});
    // Set and reset around one order, so that only that call fails.
    broker->failure = CoreError::config("nope");
    commands::place_order(ctx(), {"aapl", "BUY", "MARKET", 2, std::nullopt, "DAY"});
    broker->failure.reset();
    commands::search_symbol(ctx(), "zz");  // search empty, information fails
    broker->search_failure = CoreError::config("Symbol search failed: gone");
    // The instrument the information lookup returns once the suggestion search fails.
    broker->instrument = borrowed;
    commands::search_symbol(ctx(), "zz");
    broker->search_failure.reset();
    SymbolSuggestion suggestion;
    suggestion.name = "ZZ";
    broker->suggestions = {suggestion};
    commands::search_symbol(ctx(), "zz");
    commands::switch_account(ctx(), "P1");
    broker->failure = CoreError::config("refused");
    commands::switch_account(ctx(), "P1");
}

// Follows /proc/self/exe to this test binary. It reserves one byte because readlink adds no
// terminator, and gives an empty path if the link cannot be read.
std::string self_path() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    path[length] = '\0';
    return path;
}

TEST(TradingDiagnostics, LinesWrittenWithDiagnosticsOn) {
    ASSERT_FALSE(debug_enabled());
    // env sets both variables for the child only, and the path is single-quoted. "2>&1 >/dev/null"
    // sends the child's standard error into the pipe and drops its standard output, so only
    // diagnostic lines are read.
    const std::string command = std::string("env ") + kChildMarker + "=1 TALLOMIR_DEBUG=1 '" + self_path() +
                                "' --gtest_also_run_disabled_tests --gtest_filter=TradingDiagChild.* 2>&1 >/dev/null";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string lines;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, child)) lines.append(buffer, n);
    // pclose gives the child's exit status, which is nonzero when a test in the child failed, for
    // example its debug_enabled check.
    ASSERT_EQ(::pclose(child), 0) << lines;

    // The search terms appear upper-cased ('GM', 'ZZ') while order symbols keep their case.
    // Optional values are written as Some(...) or None.
    EXPECT_EQ(lines,
              "[order] place_order: symbol=aapl side=SELL type=LIMIT qty=150 price=Some(150.25) tif=DAY\n"
              "[order] instrument_id=Some(\"123\") position_effect=None\n"
              "[search] looking for 'GM' in 2 local instruments\n"
              "[search] found locally: Some(\"GME\") additionalFields=Some({\"EASY_TO_BORROW\": \"say \\\"no\\\"\"})\n"
              "[search] looking for 'ZZ' in 2 local instruments\n"
              "[search] not found locally, falling back to REST\n"
              "[gui-switch] switch_account called: target=L9\n"
              "[order] place_order: symbol=aapl side=BUY type=MARKET qty=0.5 price=None tif=DAY\n"
              "[order] instrument_id=Some(\"123\") position_effect=None\n"
              "[order] success: accepted\n"
              "[order] place_order: symbol=aapl side=BUY type=MARKET qty=2 price=None tif=DAY\n"
              "[order] instrument_id=Some(\"123\") position_effect=None\n"
              "[order] FAILED: config error: nope\n"
              "[search] looking for 'ZZ' in 2 local instruments\n"
              "[search] not found locally, falling back to REST\n"
              "[search] /api/suggest returned empty for 'ZZ'\n"
              "[search] REST get_instrument_info failed: HTTP error: HTTP 404 from /api/instruments/info: {}\n"
              "[search] looking for 'ZZ' in 2 local instruments\n"
              "[search] not found locally, falling back to REST\n"
              "[search] /api/suggest failed: config error: Symbol search failed: gone, trying /api/instruments/info\n"
              "[search] REST instruments/info found: Some(\"GME\") additionalFields=Some({\"EASY_TO_BORROW\": "
              "\"say \\\"no\\\"\"})\n"
              "[search] looking for 'ZZ' in 2 local instruments\n"
              "[search] not found locally, falling back to REST\n"
              "[search] /api/suggest found: Some(\"ZZ\")\n"
              "[gui-switch] switch_account called: target=P1\n"
              "[gui-switch] calling handle.switch_account...\n"
              "[gui-switch] switch succeeded\n"
              "[gui-switch] emitting connection-status for account=P1\n"
              "[gui-switch] switch_account called: target=P1\n"
              "[gui-switch] calling handle.switch_account...\n"
              "[gui-switch] switch failed: config error: refused\n");
}

class TradingDiagnosticsOff : public CommandTest {};

// With diagnostics off, successful orders, searches with and without a match, and switches write
// nothing. Only a failed place_order writes, and none fails here.
TEST_F(TradingDiagnosticsOff, NothingWrittenBesidesOrderFailures) {
    ASSERT_FALSE(debug_enabled());
    AppState state;
    state.instruments = {instrument("1", "AAPL")};
    state.accounts = {account("P1", true)};
    store_snapshot(state);
    connect_broker();
    const std::string written = stderr_of([&] {
        commands::place_order(ctx(), {"aapl", "BUY", "MARKET", 1, std::nullopt, "DAY"});
        commands::search_symbol(ctx(), "aapl");
        commands::search_symbol(ctx(), "zz");
        commands::switch_account(ctx(), "P1");
        commands::switch_account(ctx(), "L1");
    });
    EXPECT_EQ(written, "");
}

}  // namespace
}  // namespace tallomir::test
