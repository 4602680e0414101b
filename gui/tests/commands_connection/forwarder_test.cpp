// The state forwarder with a scripted event stream: what it applies, logs, emits, and how it ends.

#include "captured_stderr.h"
#include "fixtures.h"
#include "forwarder.h"
#include "joined_thread.h"
#include "util/utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace tallomir::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The fixture gives each test an app whose state is a snapshot for A1, marked connected, with an
// order-log channel whose receiving end the test keeps; TearDown requests the stop and joins, so
// no forwarder thread outlives the test.
struct ForwarderTest : ::testing::Test {
    TestApp t;
    std::shared_ptr<FakeEventStream::Control> stream = std::make_shared<FakeEventStream::Control>();
    std::shared_ptr<ConnectionStop> stop = std::make_shared<ConnectionStop>();
    // Filled in SetUp; tests read from it the batches the forwarder hands to the order log, in the
    // order it handled the Orders events.
    std::optional<Receiver<OrderLogMessage>> order_log;
    std::thread forwarder;

    void SetUp() override {
        t.gui->state.set(snapshot_for("A1"));
        t.gui->connected.set(true);
        auto [tx, rx] = make_channel<OrderLogMessage>();
        t.gui->order_log_tx.set(std::move(tx));
        order_log.emplace(std::move(rx));
    }
    void TearDown() override {
        stop->request();
        if (forwarder.joinable()) forwarder.join();
    }
    void start() {
        // The lambda copies the shared pointers rather than reading the fixture, so the thread
        // keeps its own stream and stop even when a test swaps in fresh ones. Assigning to a still
        // joinable std::thread terminates the program, so start may run again only after ended()
        // or join.
        forwarder = std::thread([app = t.app, gui = t.gui, stream = stream, stop = stop] {
            forward_broker_state(app, gui, std::make_unique<FakeEventStream>(stream), stop,
                                 ForwarderTimings{std::chrono::milliseconds(20)});
        });
        // Sends and stop requests made after this reach a forwarder that has already opened the
        // fake stream.
        ASSERT_TRUE(stream->wait_started());
    }
    // Waits for the forwarder to end; false when it is still running after a while.
    bool ended() {
        // Polls up to 500 times, 2 ms apart, for about a second in all. The fake stream's receiver
        // being gone is taken as the forwarder's end, and join is called only after that, so a
        // forwarder that never ends fails the check instead of hanging it.
        for (int i = 0; i < 500 && stream->receiver_alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (stream->receiver_alive()) return false;
        forwarder.join();
        return true;
    }
};

BrokerEvent orders_event(const std::string& account_id, std::vector<Order> orders) {
    return event::Orders{account_id, std::move(orders)};
}

// The heartbeat and OTHER's orders change nothing that is shown, so the first state-update can
// only come from A1's positions. Both Orders events still reach the order log.
TEST_F(ForwarderTest, EmitsOnlyForChangesAndLogsEveryOrdersEvent) {
    start();
    stream->send(event::Heartbeat{});
    stream->send(orders_event("OTHER", {order("x", 1)}));  // another account: logged, not shown
    stream->send(event::Positions{"A1", {position("p1", 3)}});

    ASSERT_TRUE(t.window->wait_for_count(1));
    stream->send(orders_event("A1", {order("o1", 1)}));
    ASSERT_TRUE(t.window->wait_for_count(2));

    const auto emitted = t.window->emitted();
    EXPECT_THAT(t.window->names(), ElementsAre("state-update", "state-update"));
    EXPECT_EQ(emitted[0].payload["state"]["positions"].size(), 1u);
    EXPECT_EQ(emitted[1].payload["state"]["orders"][0]["orderId"], "o1");
    EXPECT_EQ(emitted[1].payload["state"]["positions"].size(), 1u);

    // try_recv does not wait. Both batches are already queued, because A1's Orders event was
    // handled before the second emit that was awaited.
    auto first = order_log->try_recv();
    auto second = order_log->try_recv();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(std::get<OrderLogBatch>(*first).account_id, "OTHER");
    EXPECT_EQ(std::get<OrderLogBatch>(*second).account_id, "A1");
}

TEST_F(ForwarderTest, AFoundStopDropsTheEventAndEndsSilently) {
    struct Case {
        const char* name;
        bool connection_stop;
    };
    // Each run gets a fresh stream and stop, and clears the shared flag, so the previous run's
    // stop cannot end this one early.
    for (const Case c : {Case{"this connection's stop", true}, Case{"the shared stop flag", false}}) {
        SCOPED_TRACE(c.name);
        stream = std::make_shared<FakeEventStream::Control>();
        stop = std::make_shared<ConnectionStop>();
        t.gui->stop_requested.set(false);
        start();
        if (c.connection_stop) {
            stop->request();
        } else {
            t.gui->stop_requested.set(true);
        }
        // Sent after the stop, so the forwarder finds the stop when this event arrives. The checks
        // show the position was never applied or emitted, and a stop is not treated as a lost
        // connection.
        stream->send(event::Positions{"A1", {position("late", 1)}});

        ASSERT_TRUE(ended());
        EXPECT_TRUE(t.gui->state.get()->positions.empty());
        EXPECT_TRUE(t.window->emitted().empty());
        EXPECT_TRUE(t.gui->connected.get());
    }
}

// No event comes, so the stop can only be noticed when the forwarder's 20 ms wait on the quiet
// stream times out.
TEST_F(ForwarderTest, AStopIsFoundAtTheWaitsTimeOutWhenTheStreamIsQuiet) {
    start();
    stop->request();
    EXPECT_TRUE(ended());
}

TEST_F(ForwarderTest, AStreamThatEndsOrNeverStartsIsReportedAsALostConnectionWithWhy) {
    struct Case {
        const char* what;
        bool fail_start;
        std::optional<std::string> end_reason;
        const char* status;
    };
    const Case cases[] = {
        {"start fails", true, std::nullopt,
         "Disconnected: the broker's event stream failed to start: WebSocket error: no stream"},
        {"channel closes, the stream tells why", false, "no data from the broker for 10 s",
         "Disconnected: no data from the broker for 10 s"},
        {"channel closes, the stream cannot tell", false, std::nullopt,
         "Disconnected: the broker's event stream ended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool fail_start = c.fail_start;
        // A local app instead of the fixture's, so each case counts only its own single
        // connection-status emit.
        TestApp app;
        app.gui->state.set(snapshot_for("A1"));
        app.gui->connected.set(true);
        auto control = std::make_shared<FakeEventStream::Control>();
        // Makes the fake stream's start fail, so the forwarder ends without ever being started,
        // and the test does not wait for it.
        if (fail_start) control->start_error = CoreError::websocket("no stream");

        test::CapturedStderr captured;
        const auto run_stop = std::make_shared<ConnectionStop>();
        test::JoinedThread run(
            [&] {
                forward_broker_state(app.app, app.gui, std::make_unique<FakeEventStream>(control), run_stop,
                                     ForwarderTimings{std::chrono::seconds(5)});
            },
            [&] {
                run_stop->request();
                control->close();
            });
        if (!fail_start) {
            ASSERT_TRUE(control->wait_started());
            control->close(c.end_reason);
        }
        run.join();
        const std::string err = captured.take();

        EXPECT_FALSE(app.gui->connected.get());
        const auto emitted = app.window->emitted();
        ASSERT_EQ(emitted.size(), 1u);
        EXPECT_EQ(emitted[0].event, "connection-status");
        EXPECT_EQ(emitted[0].payload,
                  nlohmann::json({{"connected", false}, {"account", nullptr}, {"status", c.status}}));
        // Whatever the cause, the loss is written as exactly one stderr line with the gui-ws
        // prefix.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_THAT(err, ::testing::StartsWith("[gui-ws] "));
        if (fail_start) {
            EXPECT_THAT(err, HasSubstr("WebSocket error: no stream"));
        }
    }
}

// A close that comes after a stop request ends the forwarder quietly: connected stays true and
// nothing is emitted.
TEST_F(ForwarderTest, AClosedChannelAfterAStopIsNotALoss) {
    start();
    stop->request();
    stream->close();
    ASSERT_TRUE(ended());
    EXPECT_TRUE(t.gui->connected.get());
    EXPECT_TRUE(t.window->emitted().empty());
}

// With no snapshot there is nothing to apply the events to, but the Orders event still goes to the
// order log, and its arrival shows that both events were handled.
TEST_F(ForwarderTest, WithoutASnapshotEventsAreDropped) {
    t.gui->state.set(std::nullopt);
    start();
    stream->send(event::Positions{"A1", {position("p1", 1)}});
    stream->send(orders_event("A1", {order("o1", 1)}));
    // The order log still gets the orders, and that is how we know both events were handled.
    ASSERT_TRUE(std::holds_alternative<OrderLogMessage>(order_log->recv_for(std::chrono::seconds(5))));
    EXPECT_TRUE(t.window->emitted().empty());
    EXPECT_FALSE(t.gui->state.get().has_value());
}

TEST_F(ForwarderTest, AWholeAnswerThatLacksAnOrderReportedWorkingBringsItsEnd) {
    auto broker = std::make_shared<FakeBroker>();
    // Stands in for the broker's answer about orders that have ended: each gone order comes back
    // with status FILLED.
    broker->ended = [](const std::vector<Order>& gone) {
        std::vector<Order> out;
        for (Order o : gone) {
            o.status = "FILLED";
            out.push_back(std::move(o));
        }
        return out;
    };
    t.gui->broker.set(broker);
    start();
    stream->send(orders_event("A1", {order("w", 1)}));
    ASSERT_TRUE(t.window->wait_for_count(1));
    // A batch that lacks it says nothing of it.
    stream->send(orders_event("A1", {order("other", 1)}));
    ASSERT_TRUE(t.window->wait_for_count(2));
    // Unlike the batches before it, this Orders event carries a time point. As a whole answer that
    // lacks w, it leads to one ended_orders call for chain-w. That gives emit 3 for the answer's
    // state and emit 4 for the end, which leaves other plus w marked FILLED.
    event::Orders answer{"A1", {order("other", 1)}, std::chrono::steady_clock::now()};
    stream->send(std::move(answer));
    ASSERT_TRUE(t.window->wait_for_count(4)) << "the answer's state, then the end's";

    EXPECT_THAT(broker->calls(), ElementsAre("ended_orders chain-w"));
    const auto last = t.window->emitted().back().payload["state"]["orders"];
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[1]["orderId"], "w");
    EXPECT_EQ(last[1]["status"], "FILLED");
    std::vector<std::string> logged;
    while (auto m = order_log->try_recv()) {
        for (const auto& o : std::get<OrderLogBatch>(*m).orders) logged.push_back(*o.order_id + " " + *o.status);
    }
    EXPECT_THAT(logged, ElementsAre("w WORKING", "other WORKING", "other WORKING", "w FILLED"));
}

// Characters are counted as bytes that are not UTF-8 continuation bytes. Each case past 200
// characters must be cut to exactly 200 characters and still be valid UTF-8, including the one
// whose 4-byte emoji straddle the limit.
TEST(EventDebugText, IsCutToTwoHundredCharactersNeverInsideOne) {
    struct Case {
        std::string account;
        std::size_t characters;
    };
    const Case cases[] = {{"A1", 36}, {std::string(300, 'x'), 200}, {"\u00e9\u20ac" + std::string(300, 'y'), 200},
                          {std::string(190, 'z') + "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", 200}};
    for (const Case& c : cases) {
        const std::string text = event_debug_text(event::AccountSwitched{c.account});
        std::size_t characters = 0;
        // A byte of the form 10xxxxxx only continues a character. For example, 0xA9 & 0xC0 gives
        // 0x80 and is not counted, while 0xC3 & 0xC0 gives 0xC0 and is.
        for (unsigned char byte : text) characters += (byte & 0xC0) != 0x80 ? 1 : 0;
        EXPECT_EQ(characters, c.characters) << text;
        EXPECT_TRUE(is_valid_utf8(text)) << text;
    }
}

}  // namespace
}  // namespace tallomir::testing
