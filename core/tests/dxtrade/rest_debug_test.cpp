// The "[instruments]", "[quotes]" and "[orders]" lines follow TALLOMIR_DEBUG, read once per process, so
// each case runs in a fresh process.
#include "dx_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tallomir {
namespace {

// Runs inside a death-test child. It sets or clears TALLOMIR_DEBUG before any client work, so the
// one read per process sees the intended value; an empty value still counts as set. It then exits
// with code 0, so EXPECT_EXIT checks the exit code and matches stderr.
void subscribe_and_request_history(bool debug) {
    if (debug) setenv("TALLOMIR_DEBUG", "", 1);
    else unsetenv("TALLOMIR_DEBUG");
    fake::FakeDxTrade fake;
    auto client = testing::logged_in_client(fake);
    client->subscribe_quotes({"AAPL"});
    client->request_order_history(1, 2);
    std::exit(0);
}

TEST(RestDebugLinesTest, WrittenOnlyWhenTheSwitchIsSet) {
    // The threadsafe style runs each child by re-executing the test binary, so the child reads the
    // switch afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // "^$" requires the child's stderr to be empty when the switch is unset.
    EXPECT_EXIT(subscribe_and_request_history(false), ::testing::ExitedWithCode(0), "^$");
    // With the switch set, the instruments subscribe, the marketdata subscribe and the history
    // request each log their request and then their response, in this order.
    EXPECT_EXIT(subscribe_and_request_history(true), ::testing::ExitedWithCode(0),
                "\\[instruments\\] PUT https://127\\.0\\.0\\.1:[0-9]+/api/instruments/subscribeInstrumentSymbols "
                "body=\\{\"instruments\":\\[\"AAPL\"\\]\\}\n"
                "\\[instruments\\] subscribe response: \\{\\}\n"
                "\\[quotes\\] PUT https://127\\.0\\.0\\.1:[0-9]+/api/marketdata "
                "body=\\{\"symbolsToAdd\":\\[\"AAPL\"\\],\"symbolsToRemove\":\\[\\]\\}\n"
                "\\[quotes\\] marketdata subscribe response: \\{\\}\n"
                "\\[orders\\] POST https://127\\.0\\.0\\.1:[0-9]+/api/orders/historyToOrders\\?from=1&to=2\n"
                "\\[orders\\] historyToOrders request accepted\n");
}

}  // namespace
}  // namespace tallomir
