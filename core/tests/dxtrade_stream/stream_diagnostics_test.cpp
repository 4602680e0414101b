// The "[ws]" diagnostic lines, written only under TALLOMIR_DEBUG. The switch is read once per process, so
// the lines are produced in a child run of this program with and without the variable.
#include "dxtrade/stream_events.h"
#include "dxtrade/stream_frame.h"
#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tallomir {
namespace {

const std::string kLongPart(250, 'z');

// Runs only as the child: produces one of each line.
TEST(WsDiagnosticsChild, ProduceLines) {
    if (!std::getenv("DXSTREAM_DIAG_CHILD")) GTEST_SKIP() << "runs as a child of WsDiagnostics";
    parse_frame(R"(10|{"type":"QUOTE","body":[]}|{"type":"ORDERS","accountId":12345,"body":[{"quantity":1},"x"]})");
    parse_frame(R"({"type":"ACCOUNT_SWITCHED","accountId":"A1","body":{"accountId":"A1"}}|{"type":"X"} tail|)" + kLongPart);
    message_to_events(StreamMessage{StreamMessage::Other{"NEWS", nlohmann::json{{"text", std::string(300, 'n')}}}});
}

std::string run_child(const std::string& environment) {
    return testing::run_test_child(environment + " DXSTREAM_DIAG_CHILD=1", "WsDiagnosticsChild.ProduceLines");
}

TEST(WsDiagnostics, LinesOnlyUnderTheDebugSwitch) {
    const std::string on = run_child("TALLOMIR_DEBUG=");
    const std::string expected[] = {
        "[ws] Got message type=QUOTE accountId=null\n",
        "[ws] Got message type=ORDERS accountId=12345\n",
        "[ws] ORDERS raw body: [{\"quantity\":1},\"x\"]\n",
        "[ws] Failed to parse ORDERS body: invalid type: string \"x\", expected struct Order\n",
        "[ws] Got message type=ACCOUNT_SWITCHED accountId=\"A1\"\n",
        "[ws] ACCOUNT_SWITCHED to A1\n",
        "[ws] Failed to parse envelope: ",
        "| raw: {\"type\":\"X\"} tail\n",
        "[ws] Non-JSON frame part (250 chars): " + std::string(200, 'z') + "\n",
        "[ws] Unhandled message type=NEWS body={\"text\":\"" + std::string(191, 'n') + "\n",
    };
    for (const auto& line : expected) EXPECT_NE(on.find(line), std::string::npos) << line << "\nin:\n" << on;

    const std::string off = run_child("env -u TALLOMIR_DEBUG");
    EXPECT_NE(off.find("[  PASSED  ] 1 test"), std::string::npos) << off;
    EXPECT_EQ(off.find("[ws]"), std::string::npos) << off;
}

}  // namespace
}  // namespace tallomir
