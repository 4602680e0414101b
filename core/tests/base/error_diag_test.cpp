/*
 * Tests CoreError texts, the debug switches, UTF-8 replacement and the channel. The debug switches
 * keep the value they first read, so each TALLOMIR_DEBUG setting is tried in a fresh copy of this
 * test binary: probe_debug_flags starts it with a marker variable, and the kDebugProbeRan
 * initializer in that copy prints the switches to a pipe and exits before any test runs. The
 * channel tests cover order, timeouts, and closing once the last sender or the receiver is gone,
 * including a receiver already blocked in its wait.
 */
#include "diag.h"
#include "error.h"
#include "eventually.h"
#include "thread_state.h"
#include "util/channel.h"
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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
        // fmt() and what() must give the same text for every kind.
        EXPECT_EQ(c.error.fmt(), c.text);
        EXPECT_STREQ(c.error.what(), c.text.c_str());
    }
}

constexpr const char* kDebugProbe = "TALLOMIR_DEBUG_FLAG_PROBE";

// In the probe child: the three switches, read twice with TALLOMIR_DEBUG changed in between, e.g. "111 111".
const bool kDebugProbeRan = [] {
    if (!std::getenv(kDebugProbe)) return false;
    std::string out;
    for (int round = 0; round < 2; ++round) {
        for (bool on : {state_debug_enabled(), rest_debug_enabled(), ws_debug_enabled()}) out += on ? '1' : '0';
        out += ' ';
        // Flipping the variable between rounds shows whether a second read notices; the expected
        // outputs repeat the first round, so it does not.
        if (std::getenv("TALLOMIR_DEBUG")) ::unsetenv("TALLOMIR_DEBUG");
        else ::setenv("TALLOMIR_DEBUG", "1", 1);
    }
    std::fputs(out.c_str(), stdout);
    // std::_Exit flushes no stdio buffers and runs no destructors or atexit handlers, so the
    // output is flushed by hand first.
    std::fflush(stdout);
    std::_Exit(0);
}();

// Runs this test program again as the probe with TALLOMIR_DEBUG as given (nullptr: unset); gives its output.
std::string probe_debug_flags(const char* setting) {
    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry; ++entry) {
        // 15 is the length of "TALLOMIR_DEBUG=": every inherited setting is dropped, so only the
        // one added below, if any, reaches the child.
        if (std::strncmp(*entry, "TALLOMIR_DEBUG=", 15) != 0) env_texts.emplace_back(*entry);
    }
    env_texts.push_back(std::string(kDebugProbe) + "=1");
    if (setting) env_texts.push_back(std::string("TALLOMIR_DEBUG=") + setting);
    std::vector<char*> envp;
    // envp points into the strings of env_texts, which must stay alive and unchanged until
    // posix_spawn has run.
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    // /proc/self/exe names this test binary, so the child is the same program and meets the probe
    // at start-up.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    std::string out;
    char buffer[256];
    for (ssize_t count; (count = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, count);
    ::close(pipe_ends[0]);
    // Checked only after the read loop; with the write end closed, a failed spawn lets read return
    // at once.
    if (spawned != 0) return "spawn failed";
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

// The switches are fixed by their first reader, so each setting runs in a child process of its own.
TEST(DebugFlagTest, EnvironmentValuesInAChildProcessEach) {
    // Had the marker been set, this process would have ended during start-up, so here the probe
    // must have returned false.
    ASSERT_FALSE(kDebugProbeRan);
    struct Case {
        const char* setting;  // nullptr: unset
        const char* flags;    // the three switches, then the same after the variable changed
    };
    // Any set value, even empty, "0" or "false", turns all three on; only unset and the last case,
    // bytes that are not valid UTF-8, leave them off.
    const Case cases[] = {{nullptr, "000 000 "}, {"", "111 111 "},      {"0", "111 111 "},
                          {"false", "111 111 "}, {"1", "111 111 "}, {"\xff\xfe", "000 000 "}};
    for (const auto& c : cases) {
        EXPECT_EQ(probe_debug_flags(c.setting), c.flags) << (c.setting ? c.setting : "(unset)");
    }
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
        // Input counts as valid exactly when replacement leaves it unchanged.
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
    // Both queued values came out in order, so the third wait finds nothing and times out; while
    // tx lives it is not closed.
    EXPECT_TRUE(std::holds_alternative<RecvTimeout>(rx.recv_for(std::chrono::milliseconds(10))));

    {
        Sender<int> second = tx;
        // A copy of the sender, moved into another thread, sends from there; its end closes
        // nothing while tx still exists.
        std::thread([moved = std::move(second)] { moved.send(3); }).join();
    }
    EXPECT_EQ(std::get<int>(rx.recv_for(std::chrono::milliseconds(10))), 3);
    { auto gone = std::move(tx); }
    // Dropping tx leaves no sender, so the wait must end as closed; five seconds only bounds the
    // test.
    EXPECT_TRUE(std::holds_alternative<RecvClosed>(rx.recv_for(std::chrono::seconds(5))));
}

TEST(ChannelTest, SendFailsOnceReceiverIsGone) {
    auto channel = make_channel<std::string>();
    Sender<std::string> tx = channel.first;
    { auto rx = std::move(channel.second); }
    EXPECT_FALSE(tx.send("lost"));
    EXPECT_FALSE(tx.receiver_alive());
}

// The receiver is really waiting when the last sender goes; it wakes with "closed", whichever wait it uses.
TEST(ChannelTest, ClosedWakesBlockedReceiver) {
    using Wait = std::function<bool(Receiver<int>&)>;  // true: the wait ended as closed
    const std::pair<const char*, Wait> waits[] = {
        {"recv", [](Receiver<int>& rx) { return rx.recv() == std::nullopt; }},
        {"recv_for", [](Receiver<int>& rx) {
             return std::holds_alternative<RecvClosed>(rx.recv_for(std::chrono::hours(1)));
         }},
    };
    for (const auto& [name, wait] : waits) {
        SCOPED_TRACE(name);
        auto [tx, rx] = make_channel<int>();
        // The receiver's own: a receiver that never wakes is left behind, and must not outlive what it uses.
        struct Waiting {
            std::atomic<pid_t> tid{0};
            std::promise<bool> closed;
        };
        // Shared with the thread, so a detached receiver still holds the tid and the promise after
        // this loop turn ends.
        const auto waiting = std::make_shared<Waiting>();
        auto woke = waiting->closed.get_future();
        std::thread receiver([waiting, wait = wait, rx = std::move(rx)]() mutable {
            waiting->tid = static_cast<pid_t>(::syscall(SYS_gettid));
            waiting->closed.set_value(wait(rx));
        });
        // Waits until the thread has published its tid and test::sleeping holds for it, so the
        // last sender goes while the receiver is blocked, not before it starts waiting.
        EXPECT_TRUE(test::eventually([&] { return waiting->tid != 0 && test::sleeping(waiting->tid); },
                                     std::chrono::seconds(30)));
        EXPECT_EQ(woke.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // still waiting
        { auto gone = std::move(tx); }
        if (woke.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the receiver still waits after the last sender went";
            receiver.detach();  // a join would wait for ever; the other waits still run
            continue;
        }
        EXPECT_TRUE(woke.get());
        receiver.join();
    }
}

}  // namespace
}  // namespace tallomir
