#pragma once
// The DXtrade event stream: a reader thread that turns every frame into broker events.

#include "broker.h"
#include "dxtrade/stream_frame.h"
#include "dxtrade/stream_socket.h"
#include "dxtrade/stream_timings.h"
#include "model/broker_event.h"
#include "util/channel.h"

#include <memory>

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

    // Creates the channel and starts the reader thread
    // (detached: it ends by itself). Throws CoreError when the thread cannot be started or on a second call.
    Receiver<BrokerEvent> start() override;

private:
    std::unique_ptr<StreamSocket> socket_;  // released unstarted: the TCP connection is dropped, no Close frame
    FrameParser parser_;
    DxTimings timings_;
};

}  // namespace tallomir
