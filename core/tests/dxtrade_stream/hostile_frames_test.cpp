// Hostile stream frames through the real reader thread: the process lives, each bad part is dropped with
// one "[ws]" line, later messages still arrive, and joining split envelopes costs work linear in their size.
//
// The "[ws]" lines exist only under TALLOMIR_DEBUG, which is read once per process, so the table runs in a
// child run of this program with the variable set; the parent counts the lines of each case.
#include "diag.h"
#include "dxtrade/stream_reader.h"
#include "stream_test_support.h"
#include "util/json_parse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

namespace tallomir {
namespace {

using namespace testing;

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string switched(const std::string& account_json, const std::string& extra = "") {
    return R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":)" + account_json + extra + "}}";
}

std::string quote(const std::string& symbol_json, const std::string& bid = "1.5") {
    return R"({"type":"QUOTE","body":[{"symbol":)" + symbol_json + R"(,"bid":)" + bid + "}]}";
}

std::string many_bars(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "a|";
    return text;
}

struct HostileCase {
    const char* name;
    std::vector<std::string> frames;
    std::size_t dropped;                 // "[ws]" lines of dropped parts
    std::optional<std::string> account;  // an AccountSwitched that must arrive
    std::optional<std::size_t> symbol;   // the size of a quote's symbol that must arrive
};

std::vector<HostileCase> hostile_cases() {
    // The envelope and its body are the two levels around the nested arrays.
    const std::string at_limit = switched("\"deep\"", ",\"x\":" + nested(kMaxJsonDepth - 2));
    const std::string over_limit = switched("\"deeper\"", ",\"x\":" + nested(kMaxJsonDepth - 1));
    const std::string split = "70|" + switched(R"("x|\"|\\|y")") + "|";
    std::vector<std::string> bytes;
    for (char c : split) bytes.emplace_back(1, c);

    return {
        {"number beyond double", {"40|" + quote("\"X\"", "1e999")}, 1, {}, {}},
        {"number beyond double in an account id",
         {R"(60|{"type":"ACCOUNTS","body":{"currentAccount":{"id":12e345},"availableAccounts":[]}})"}, 1, {}, {}},
        {"nesting at the limit", {"9|" + at_limit}, 0, "deep", {}},
        {"nesting one over the limit", {"9|" + over_limit}, 1, {}, {}},
        {"a million levels", {"9|" + switched("\"m\"", ",\"x\":" + nested(1'000'000))}, 1, {}, {}},
        {"a huge string", {"9|" + quote("\"" + std::string(4 << 20, 'h') + "\"")}, 0, {}, std::size_t{4 << 20}},
        {"an envelope split at every byte", bytes, 0, R"(x|"|\|y)", {}},
        {"many bars inside strings", {"9|" + switched("\"" + many_bars(3000) + "\"")}, 0, many_bars(3000), {}},
        {"a broken envelope between good parts", {"9|{\"type\":\"QUOTE\",|" + switched("\"after\"")}, 1, "after", {}},
    };
}

// The child: runs the table through the reader; writes "[case] name" before each case.
TEST(HostileFramesChild, ThroughTheReader) {
    if (!std::getenv("HOSTILE_FRAMES_CHILD")) GTEST_SKIP() << "runs as a child of HostileFrames";
    const std::vector<HostileCase> cases = hostile_cases();
    std::atomic<std::size_t> next{0};  // cases the test has released to the fake

    FakeBackEnd back_end;
    back_end.stream.script_next([&](fake::StreamSession& session) {
        session.send_text(fake::stream_frame({fake::stream_envelope(
            "ACCOUNTS", nullptr, {{"currentAccount", {{"id", "A1"}, {"paperMoney", true}}}, {"availableAccounts", {{{"id", "A1"}}}}})}));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            while (next <= i) {
                if (!session.pause(std::chrono::milliseconds(5))) return;
            }
            for (const auto& frame : cases[i].frames) session.send_text(frame);
            session.send_text(fake::stream_frame({quote("\"marker" + std::to_string(i) + "\"")}));
        }
    });
    StreamConnection connection = back_end.connect();
    // The table is about frames, not liveness: a sanitizer build on a busy machine can spend longer than the
    // silence limit over the 4 MiB frame, and the stream would count as lost.
    DxTimings timings = fast_timings();
    timings.ping_after = timings.silence_limit = std::chrono::minutes(10);
    DxTradeEventStream events(std::move(connection.socket), std::move(connection.parser), timings);
    JoinReaderAtEnd join_reader(events);
    Receiver<BrokerEvent> receiver = events.start();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const HostileCase& c = cases[i];
        SCOPED_TRACE(c.name);
        write_diag_line(std::string("[case] ") + c.name);
        next = i + 1;
        std::vector<std::string> accounts;
        std::vector<std::size_t> symbols;
        const std::string marker = "marker" + std::to_string(i);
        for (;;) {
            auto result = receiver.recv_for(std::chrono::seconds(30));
            auto* event = std::get_if<BrokerEvent>(&result);
            ASSERT_NE(event, nullptr) << "the stream ended or stalled";
            if (const auto* update = std::get_if<event::PriceUpdate>(event)) {
                if (update->quote.symbol == marker) break;
                symbols.push_back(update->quote.symbol.size());
            } else if (const auto* sw = std::get_if<event::AccountSwitched>(event)) {
                accounts.push_back(sw->account_id);
            }
        }
        EXPECT_EQ(accounts, c.account ? std::vector<std::string>{*c.account} : std::vector<std::string>{});
        EXPECT_EQ(symbols, c.symbol ? std::vector<std::size_t>{*c.symbol} : std::vector<std::size_t>{});
    }
    write_diag_line("[case] end");
}

bool is_drop_line(const std::string& line) {
    return line.starts_with("[ws] Failed to parse ") || line.starts_with("[ws] Non-JSON frame part") ||
           line.starts_with("[ws] Dropped an incomplete envelope");
}

TEST(HostileFrames, EachBadPartIsDroppedWithOneLineAndTheStreamGoesOn) {
    const std::string output = run_test_child("TALLOMIR_DEBUG= HOSTILE_FRAMES_CHILD=1", "HostileFramesChild.ThroughTheReader");
    ASSERT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output.substr(0, 20000);

    std::map<std::string, std::size_t> drops;
    std::string current;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("[case] ")) current = line.substr(7);
        else if (is_drop_line(line)) ++drops[current];
    }
    for (const HostileCase& c : hostile_cases()) {
        EXPECT_EQ(drops[c.name], c.dropped) << c.name;
    }
    EXPECT_EQ(drops[""], 0u);  // nothing before the table (the synchronisation)
    EXPECT_EQ(drops["end"], 0u);
}

std::vector<std::string> in_pieces(const std::string& text, std::size_t piece) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size(); at += piece) pieces.push_back(text.substr(at, piece));
    return pieces;
}

struct JoiningCase {
    const char* name;
    std::function<std::vector<std::string>(std::size_t)> frames;  // one envelope of about `size` bytes
};

// Joining is linear when the scan looks at each byte once and the reader gets each byte at most once (the
// separators it never sees), whatever the size and however the envelope is split. Re-reading or re-scanning
// what was carried for every new piece does that work again per piece: at the larger size it is hundreds of
// times the input. The work is counted by the parser, so a busy machine cannot change the result.
TEST(HostileFrames, JoiningCostGrowsLinearly) {
    const std::vector<JoiningCase> cases = {
        {"bars inside strings",
         [](std::size_t size) { return std::vector<std::string>{"9|" + switched("\"" + many_bars(size / 2) + "\"")}; }},
        {"an envelope in 1 KB pieces",
         [](std::size_t size) { return in_pieces("9|" + quote("\"" + std::string(size, 'q') + "\""), 1024); }},
        {"an envelope split at every byte",
         [](std::size_t size) { return in_pieces("9|" + switched("\"" + many_bars(size / 2) + "\""), 1); }},
    };
    for (const JoiningCase& c : cases) {
        for (const std::size_t size : {std::size_t{8} << 10, std::size_t{128} << 10}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
            const std::vector<std::string> frames = c.frames(size);
            std::size_t bytes = 0;
            std::size_t messages = 0;
            FrameParser parser;
            for (const auto& frame : frames) {
                bytes += frame.size();
                messages += parser.parse(frame).messages.size();
            }
            EXPECT_EQ(messages, 1u);
            EXPECT_EQ(parser.carried(), "");
            EXPECT_EQ(parser.work().scanned, bytes);
            EXPECT_LE(parser.work().read, bytes);
            EXPECT_GE(parser.work().read, size);  // the envelope itself was read
        }
    }
}

}  // namespace
}  // namespace tallomir
