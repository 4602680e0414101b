// The reader thread: frames to events, heartbeats on silence, and how it ends.
#include "dxtrade/stream_reader.h"
#include "error.h"
#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace tallomir {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

std::string accounts_frame() {
    return fake::stream_frame({fake::stream_envelope(
        "ACCOUNTS", nullptr, {{"currentAccount", {{"id", "A1"}, {"paperMoney", true}}}, {"availableAccounts", {{{"id", "A1"}}}}})});
}

std::string quote_frame(const std::string& symbol) {
    return fake::stream_frame({fake::stream_envelope("QUOTE", nullptr, nlohmann::json::array({{{"symbol", symbol}}}))});
}

bool is_heartbeat(const Receiver<BrokerEvent>::Result& result) {
    const auto* event = std::get_if<BrokerEvent>(&result);
    return event && std::holds_alternative<event::Heartbeat>(*event);
}

std::string quote_symbol(const Receiver<BrokerEvent>::Result& result) {
    const auto* event = std::get_if<BrokerEvent>(&result);
    const auto* update = event ? std::get_if<event::PriceUpdate>(event) : nullptr;
    return update ? update->quote.symbol : "";
}

// The next event that is not a heartbeat: a busy machine may let the reader hear silence before the
// fake's first frame arrives, and a heartbeat then is right.
Receiver<BrokerEvent>::Result next_besides_heartbeats(Receiver<BrokerEvent>& receiver) {
    for (;;) {
        auto result = receiver.recv_for(2s);
        if (!is_heartbeat(result)) return result;
    }
}

// Synchronises quickly (ACCOUNTS first), then waits for `go` before running `rest`.
struct ReaderSetUp {
    explicit ReaderSetUp(std::function<void(fake::StreamSession&)> rest, DxTimings timings = fast_timings()) {
        back_end.stream.script_next([this, rest](fake::StreamSession& session) {
            session.send_text(accounts_frame());
            if (wait_for(go, session)) rest(session);
        });
        StreamConnection connection = back_end.connect();
        events = std::make_unique<DxTradeEventStream>(std::move(connection.socket), std::move(connection.parser), timings);
    }
    // The test's receiver is gone by now, so a started reader ends at its next heartbeat.
    ~ReaderSetUp() {
        if (events) events->join_reader();
    }
    Receiver<BrokerEvent> start() {
        Receiver<BrokerEvent> receiver = events->start();
        go = true;
        return receiver;
    }

    FakeBackEnd back_end;
    std::atomic<bool> go{false};
    std::unique_ptr<DxTradeEventStream> events;
};

TEST(StreamReader, EventsInOrderThenHeartbeatsOnSilence) {
    // The silence starts once the reader has the last frame, which is before this thread takes its event
    // on a busy machine: it is timed from the fake's send.
    std::promise<Clock::time_point> last_frame;
    auto last_frame_sent = last_frame.get_future();
    ReaderSetUp setup([&last_frame](fake::StreamSession& session) {
        session.send_text(quote_frame("A") + "|" + fake::stream_envelope("QUOTE", nullptr, {{{"symbol", "B"}}}));
        session.send_binary("ignored");
        session.send_text(fake::stream_frame({fake::stream_envelope("NEWS", nullptr, {})}));
        last_frame.set_value(Clock::now());
        session.send_text(quote_frame("C"));
    });
    auto receiver = setup.start();
    EXPECT_EQ(quote_symbol(next_besides_heartbeats(receiver)), "A");
    EXPECT_EQ(quote_symbol(next_besides_heartbeats(receiver)), "B");
    EXPECT_EQ(quote_symbol(next_besides_heartbeats(receiver)), "C");
    EXPECT_TRUE(is_heartbeat(receiver.recv_for(2s)));
    EXPECT_GE(Clock::now() - last_frame_sent.get(), 100ms);
    EXPECT_TRUE(is_heartbeat(receiver.recv_for(2s)));
}

TEST(StreamReader, PingsRestartTheWait) {
    // Pings every 50 ms for 1.2 s against a 400 ms heartbeat. A machine so busy that the fake's pings came
    // 300 ms or more apart before an early heartbeat gave the reader real silence: that run shows nothing
    // and is made again.
    DxTimings timings = fast_timings();
    timings.heartbeat = 400ms;
    for (int attempt = 1;; ++attempt) {
        std::mutex mutex;
        std::vector<Clock::time_point> sent;  // when the fake sent each ping
        ReaderSetUp setup(
            [&](fake::StreamSession& session) {
                for (int i = 0; i < 24; ++i) {
                    session.send_ping();
                    {
                        std::lock_guard lock(mutex);
                        sent.push_back(Clock::now());
                    }
                    session.pause(50ms);
                }
            },
            timings);
        auto receiver = setup.start();
        const auto start = Clock::now();
        const auto first = receiver.recv_for(5s);
        const auto waited = Clock::now() - start;
        const bool fake_fell_silent = [&] {
            std::lock_guard lock(mutex);
            auto before = start;
            for (const auto at : sent) {
                if (at - before >= 300ms) return true;
                before = at;
            }
            return Clock::now() - before >= 300ms && sent.size() < 24;
        }();
        if (waited < 1150ms && fake_fell_silent && attempt < 3) continue;
        EXPECT_TRUE(is_heartbeat(first));
        EXPECT_GE(waited, 1150ms) << "no heartbeat while pings came every 50 ms (attempt " << attempt << ")";
        bool answered = false;
        for (const auto& frame : setup.back_end.stream.log(0).received) {
            answered |= frame.kind == fake::ClientFrame::Kind::Pong;
        }
        EXPECT_TRUE(answered);
        break;
    }
}

DxTimings liveness_timings(std::chrono::milliseconds silence_limit) {
    DxTimings timings = fast_timings();
    timings.heartbeat = 100ms;
    timings.ping_after = 100ms;
    timings.silence_limit = silence_limit;
    return timings;
}

TEST(StreamReader, ASilentServerThatAnswersPingsKeepsTheStream) {
    ReaderSetUp setup([](fake::StreamSession& session) {
        while (session.pause(50ms)) {
        }
    }, liveness_timings(1000ms));
    auto receiver = setup.start();
    // Each heartbeat stands for 100 ms without a frame: 30 of them span three silence limits.
    for (int beats = 0; beats < 30; ++beats) ASSERT_TRUE(is_heartbeat(receiver.recv_for(10s))) << beats;
    std::size_t pings = 0;
    for (const auto& frame : setup.back_end.stream.log(0).received) pings += frame.kind == fake::ClientFrame::Kind::Ping;
    EXPECT_GE(pings, 2u);
    EXPECT_FALSE(setup.back_end.stream.log(0).ended);
}

TEST(StreamReader, ABlackHoledStreamIsLost) {
    // Open TCP, no bytes either way, no pongs: what a network drop looks like.
    ReaderSetUp setup([](fake::StreamSession& session) {
        session.send_text(quote_frame("A"));
        session.black_hole();
        while (session.pause(50ms)) {
        }
    }, liveness_timings(600ms));
    auto receiver = setup.start();
    std::vector<std::string> symbols;
    for (;;) {
        const auto result = receiver.recv_for(20s);
        ASSERT_FALSE(std::holds_alternative<RecvTimeout>(result)) << "the channel never closed";
        if (std::holds_alternative<RecvClosed>(result)) break;
        if (!is_heartbeat(result)) symbols.push_back(quote_symbol(result));
    }
    EXPECT_EQ(symbols, std::vector<std::string>{"A"});
}

TEST(StreamReader, QueuedEventsAreDeliveredBeforeTheChannelCloses) {
    ReaderSetUp setup([](fake::StreamSession& session) {
        session.send_text(quote_frame("A") + "|" + quote_frame("B"));
        session.send_text(quote_frame("C"));
        session.close_stream();
    });
    auto receiver = setup.start();
    // The reader has sent all it read and closed the channel before a single event is taken.
    ASSERT_TRUE(setup.events->reader_stop()->wait_ended(5s));
    std::vector<std::string> symbols;
    for (auto result = receiver.recv_for(2s); !std::holds_alternative<RecvClosed>(result); result = receiver.recv_for(2s)) {
        ASSERT_FALSE(std::holds_alternative<RecvTimeout>(result));
        if (is_heartbeat(result)) continue;  // a slow machine may see the silence before the frames
        symbols.push_back(quote_symbol(result));
    }
    EXPECT_EQ(symbols, (std::vector<std::string>{"A", "B", "C"}));
}

// Timings under which a reader would run on for a minute unless stopped; the close time-out is wide, as the
// fake answers a Close at once.
DxTimings quiet_timings() {
    DxTimings timings = fast_timings();
    timings.heartbeat = 60s;
    timings.ping_after = 60s;
    timings.silence_limit = 120s;
    timings.close_timeout = 5s;
    return timings;
}

bool closed_without_code(const fake::StreamConnectionLog& log) {
    return log.client_closed && !log.received.empty() && log.received.back().kind == fake::ClientFrame::Kind::Close &&
           !log.received.back().close_code;
}

TEST(StreamReader, EndsAfterTheReceiverIsReleasedAndClosesWithoutCode) {
    ReaderSetUp setup([](fake::StreamSession&) {});
    {
        auto receiver = setup.start();
        EXPECT_TRUE(is_heartbeat(receiver.recv_for(2s)));
    }
    ASSERT_TRUE(setup.back_end.stream.wait_for_end(0, 30s));
    EXPECT_TRUE(closed_without_code(setup.back_end.stream.log(0)));
}

// However the stop comes, the reader closes the stream and ends, and the channel closes, while the server
// stays silent and the receiver is still held.
TEST(StreamReader, AStopEndsTheReaderOfASilentStream) {
    enum class Stop { Requested, RequestedBeforeStart, StreamDropped };
    for (const Stop stop : {Stop::Requested, Stop::RequestedBeforeStart, Stop::StreamDropped}) {
        SCOPED_TRACE(static_cast<int>(stop));
        const DxTimings timings = quiet_timings();
        ReaderSetUp setup([](fake::StreamSession& session) {
            while (session.pause(50ms)) {
            }
        }, timings);
        const auto reader_stop = setup.events->reader_stop();
        if (stop == Stop::RequestedBeforeStart) reader_stop->request();
        auto receiver = setup.start();
        if (stop == Stop::Requested) {
            EXPECT_TRUE(reader_stop->end_reader(timings.close_timeout));
        } else if (stop == Stop::StreamDropped) {
            setup.events.reset();
        } else {
            EXPECT_TRUE(reader_stop->wait_ended(timings.close_timeout + 1s));
        }

        EXPECT_TRUE(std::holds_alternative<RecvClosed>(receiver.recv_for(10s)));
        ASSERT_TRUE(setup.back_end.stream.wait_for_end(0, 5s));
        EXPECT_TRUE(closed_without_code(setup.back_end.stream.log(0)));
    }
}

TEST(StreamReader, AnUnstartedStreamDropsTheConnectionWithoutClose) {
    ReaderSetUp setup([](fake::StreamSession&) {});
    setup.events.reset();
    ASSERT_TRUE(setup.back_end.stream.wait_for_end(0, 30s));
    const auto log = setup.back_end.stream.log(0);
    EXPECT_FALSE(log.client_closed);
    EXPECT_TRUE(log.ended);
}

TEST(StreamReader, StartsOnlyOnce) {
    ReaderSetUp setup([](fake::StreamSession&) {});
    auto receiver = setup.start();
    EXPECT_THROW(setup.events->start(), CoreError);
}

}  // namespace
}  // namespace tallomir
