// The forwarder's diagnostic lines. TALLOMIR_DEBUG is read once per process, so the lines are checked in
// a child run of this program with the variable set.

#include "fixtures.h"
#include "forwarder.h"
#include "joined_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <variant>

namespace tallomir::testing {
namespace {

using ::testing::HasSubstr;

constexpr const char* kChildSwitch = "TALLOMIR_CONNECTION_TESTS_CHILD";

// Runs in the child only: feeds a forwarder a few events with diagnostics on.
TEST(ForwarderDiagnostics, ChildRun) {
    if (std::getenv(kChildSwitch) == nullptr) GTEST_SKIP() << "runs as the child of WritesItsLinesWhenSwitchedOn";
    TestApp t;
    t.gui->state.set(snapshot_for("A1"));
    auto stream = std::make_shared<FakeEventStream::Control>();
    auto stop = std::make_shared<ConnectionStop>();
    test::JoinedThread forwarder(
        [&] {
            forward_broker_state(t.app, t.gui, std::make_unique<FakeEventStream>(stream), stop,
                                 ForwarderTimings{std::chrono::milliseconds(20)});
        },
        [&] { stop->request(); });
    ASSERT_TRUE(stream->wait_started());
    stream->send(event::Positions{"A1", {position("p1", 1)}});
    stream->send(event::Heartbeat{});
    stream->send(event::Accounts{account("B2"), {account("A1"), account("B2")}});
    ASSERT_TRUE(t.window->wait_for_count(2));
    t.gui->state.set(std::nullopt);
    // The forwarder handles events one after the other: once it hands the Orders event behind the
    // heartbeat to the order log, it has written the heartbeat's line.
    auto [log_tx, log_rx] = make_channel<OrderLogMessage>();
    t.gui->order_log_tx.set(std::move(log_tx));
    stream->send(event::Heartbeat{});
    stream->send(event::Orders{"A1", {order("o1", 1)}});
    ASSERT_TRUE(std::holds_alternative<OrderLogMessage>(log_rx.recv_for(std::chrono::seconds(5))));
    stop->request();
    forwarder.join();
}

TEST(ForwarderDiagnostics, WritesItsLinesWhenSwitchedOn) {
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command = std::string("TALLOMIR_DEBUG=1 ") + kChildSwitch + "=1 '" + self +
                                "' --gtest_filter=ForwarderDiagnostics.ChildRun 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, child)) out.append(buffer, n);
    ASSERT_EQ(::pclose(child), 0) << out;

    EXPECT_THAT(out, HasSubstr("[gui-ws] event=Positions { account_id: \"A1\""));
    EXPECT_THAT(out, HasSubstr(" applied=true account_before=Some(\"A1\") account_after=Some(\"A1\")\n"));
    EXPECT_THAT(out, HasSubstr("[gui-ws] emitting state-update: account=Some(\"A1\") metrics=false positions=1 "
                               "orders=0\n"));
    EXPECT_THAT(out, HasSubstr("[gui-ws] event=Heartbeat applied=false account_before=Some(\"A1\") "
                               "account_after=Some(\"A1\")\n"));
    EXPECT_THAT(out, HasSubstr(" applied=true account_before=Some(\"A1\") account_after=Some(\"B2\")\n"));
    EXPECT_THAT(out, HasSubstr("[gui-ws] event=Heartbeat \u2014 no state to apply to\n"));
}

}  // namespace
}  // namespace tallomir::testing
