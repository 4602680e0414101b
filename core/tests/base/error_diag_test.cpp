#include "diag.h"
#include "error.h"
#include "util/channel.h"
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace tallomir {
namespace {

TEST(CoreErrorTest, DisplayTexts) {
    struct Case {
        CoreError error;
        std::string text;
    };
    const Case cases[] = {
        {CoreError::config("no file"), "config error: no file"},
        {CoreError::login("bad password"), "login failed: bad password"},
        {CoreError::http("HTTP 500 from https://x/y: boom"), "HTTP error: HTTP 500 from https://x/y: boom"},
        {CoreError::websocket("closed"), "WebSocket error: closed"},
        {CoreError::json("expected value"), "JSON error: expected value"},
        {CoreError::io("Failed to read JSON: eof"), "IO error: Failed to read JSON: eof"},
        {CoreError::live_account_guard("ACC1", false),
         "live account guard: account ACC1 is not a paper account (paperMoney=Some(false)). Set allow_live = "
         "true to trade on live accounts."},
        {CoreError::live_account_guard("U2", std::nullopt),
         "live account guard: account U2 is not a paper account (paperMoney=None). Set allow_live = true to "
         "trade on live accounts."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.fmt(), c.text);
        EXPECT_STREQ(c.error.what(), c.text.c_str());
    }
}

// The flag is computed once per process, so each setting runs in a child process.
TEST(DebugFlagTest, EnvironmentValues) {
    struct Case {
        const char* setting;  // nullptr: unset
        bool expected;
    };
    const Case cases[] = {{nullptr, false}, {"", true}, {"0", true}, {"false", true}, {"1", true}, {"\xff\xfe", false}};
    for (const auto& c : cases) {
        if (c.setting) setenv("TALLOMIR_DEBUG", c.setting, 1);
        else unsetenv("TALLOMIR_DEBUG");
        EXPECT_EQ(init_debug_flag(), c.expected) << (c.setting ? c.setting : "(unset)");
    }
    unsetenv("TALLOMIR_DEBUG");
}

TEST(Utf8Test, ReplacesInvalidSequences) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"\xe2\x82", "\xef\xbf\xbd"},               // truncated sequence: one replacement
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: each byte
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replace_invalid_utf8(c.in), c.out);
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(ChannelTest, FifoTimeoutAndClose) {
    auto [tx, rx] = make_channel<int>();
    tx.send(1);
    tx.send(2);
    auto first = rx.recv_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::holds_alternative<int>(first));
    EXPECT_EQ(std::get<int>(first), 1);
    EXPECT_EQ(std::get<int>(rx.recv_for(std::chrono::milliseconds(10))), 2);
    EXPECT_TRUE(std::holds_alternative<RecvTimeout>(rx.recv_for(std::chrono::milliseconds(10))));

    {
        Sender<int> second = tx;
        std::thread([moved = std::move(second)] { moved.send(3); }).join();
    }
    EXPECT_EQ(std::get<int>(rx.recv_for(std::chrono::milliseconds(10))), 3);
    { auto gone = std::move(tx); }
    EXPECT_TRUE(std::holds_alternative<RecvClosed>(rx.recv_for(std::chrono::seconds(5))));
}

TEST(ChannelTest, SendFailsOnceReceiverIsGone) {
    auto channel = make_channel<std::string>();
    Sender<std::string> tx = channel.first;
    { auto rx = std::move(channel.second); }
    EXPECT_FALSE(tx.send("lost"));
    EXPECT_FALSE(tx.receiver_alive());
}

TEST(ChannelTest, ClosedWakesBlockedReceiver) {
    auto [tx, rx] = make_channel<int>();
    std::thread sender([moved = std::move(tx)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        moved.send(7);
    });
    EXPECT_EQ(rx.recv(), std::optional<int>(7));
    sender.join();
    EXPECT_EQ(rx.recv(), std::nullopt);
}

}  // namespace
}  // namespace tallomir
