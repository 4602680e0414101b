#pragma once
// The DXtrade event stream: a reader thread that turns every frame into broker events.

#include "broker.h"
#include "dxtrade/stream_frame.h"
#include "dxtrade/stream_socket.h"
#include "dxtrade/stream_timings.h"
#include "model/broker_event.h"
#include "util/channel.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tallomir {

// The thread body. Sends the events of every frame in order and a Heartbeat after each heartbeat period
// without a message. Pings the server after `ping_after` of silence. Ends on a server close, a read error,
// a failed send (receiver released) or `silence_limit` without any frame (the stream is lost); then closes
// the WebSocket without a close code (a lost one is dropped without Close) and releases socket and sender.
// Gives why the stream ended by itself (silence, the server's close or the read error), none when it was
// ended from here.
std::optional<std::string> run_stream_reader(std::unique_ptr<StreamSocket> socket, Sender<BrokerEvent> sender,
                                             FrameParser parser, const DxTimings& timings);

// Ends a stream's reader from another thread. The broker's disconnect asks for the end and waits for it, so
// that no reader goes on using the connection (and the TLS library) after the connection has ended.
class StreamReaderStop {
public:
    // The reader closes the stream (Close frame, bounded by the close time-out) and ends. Also when asked
    // before the reader started: it then ends at its first read.
    void request();

    // True once no reader runs (at once when none was started); false when `bound` passed first.
    bool wait_ended(std::chrono::milliseconds bound);

    // request(), then wait_ended() for the close time-out and the time a reader may take to finish the frame
    // in hand.
    bool end_reader(std::chrono::milliseconds close_timeout);

    // For the stream itself.
    void reader_starts(std::shared_ptr<StreamWaker> waker);
    void set_end_reason(std::optional<std::string> reason);
    std::optional<std::string> end_reason();
    void reader_ended();

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::shared_ptr<StreamWaker> waker_;
    bool requested_ = false;
    bool running_ = false;
    std::optional<std::string> end_reason_;
};

class DxTradeEventStream : public EventStream {
public:
    DxTradeEventStream(std::unique_ptr<StreamSocket> socket, FrameParser parser, DxTimings timings);

    // Creates the channel and starts the reader thread. Throws CoreError when the thread cannot be started
    // or on a second call.
    Receiver<BrokerEvent> start() override;

    // Waits until the started reader thread has ended by itself (at once when none was started).
    void join_reader();

    // The stop of this stream's reader, for the broker's disconnect.
    std::shared_ptr<StreamReaderStop> reader_stop() const { return stop_; }

    std::optional<std::string> end_reason() const override { return stop_->end_reason(); }

    // Stops the reader and waits for it, at most the close time-out and a little more; a reader still
    // running then is left to end on its own.
    ~DxTradeEventStream() override;
    DxTradeEventStream(const DxTradeEventStream&) = delete;
    DxTradeEventStream& operator=(const DxTradeEventStream&) = delete;

private:
    std::unique_ptr<StreamSocket> socket_;  // released unstarted: the TCP connection is dropped, no Close frame
    FrameParser parser_;
    DxTimings timings_;
    std::shared_ptr<StreamReaderStop> stop_ = std::make_shared<StreamReaderStop>();
    std::thread reader_;
};

}  // namespace tallomir
