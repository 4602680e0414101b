#pragma once
// The DXtrade event stream: a reader thread that turns every frame into broker events.

#include "broker.h"
#include "dxtrade/stream_frame.h"
#include "dxtrade/stream_socket.h"
#include "dxtrade/stream_timings.h"
#include "model/broker_event.h"
#include "util/channel.h"

#include <memory>
#include <thread>

namespace tallomir {

// The thread body. Sends the events of every frame in order and a Heartbeat after each heartbeat period
// without a message. Pings the server after `ping_after` of silence. Ends on a server close, a read error,
// a failed send (receiver released) or `silence_limit` without any frame (the stream is lost); then closes
// the WebSocket without a close code (a lost one is dropped without Close) and releases socket and sender.
void run_stream_reader(std::unique_ptr<StreamSocket> socket, Sender<BrokerEvent> sender, FrameParser parser,
                       const DxTimings& timings);

class DxTradeEventStream : public EventStream {
public:
    DxTradeEventStream(std::unique_ptr<StreamSocket> socket, FrameParser parser, DxTimings timings);

    // Creates the channel and starts the reader thread. Throws CoreError when the thread cannot be started
    // or on a second call.
    Receiver<BrokerEvent> start() override;

    // Waits until the started reader thread has ended (at once when none was started). The program never
    // does: the reader ends by itself, and destroying this object lets it run on detached. A test waits, so
    // that no reader is still running (and using the TLS library) while the test program exits.
    void join_reader();

    ~DxTradeEventStream() override;
    DxTradeEventStream(const DxTradeEventStream&) = delete;
    DxTradeEventStream& operator=(const DxTradeEventStream&) = delete;

private:
    std::unique_ptr<StreamSocket> socket_;  // released unstarted: the TCP connection is dropped, no Close frame
    FrameParser parser_;
    DxTimings timings_;
    std::thread reader_;
};

}  // namespace tallomir
