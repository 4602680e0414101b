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

// The thread body. Sends the events of every frame in order and a Heartbeat after each read time-out
// without a message. Ends on a server close, a read error or a failed send (receiver released); then
// closes the WebSocket without a close code and releases socket and sender.
void run_stream_reader(std::unique_ptr<StreamSocket> socket, Sender<BrokerEvent> sender, FrameParser parser,
                       const DxTimings& timings);

class DxTradeEventStream : public EventStream {
public:
    DxTradeEventStream(std::unique_ptr<StreamSocket> socket, FrameParser parser, DxTimings timings);

    // Lowers the read time-out to the heartbeat period, creates the channel and starts the reader thread
    // (detached: it ends by itself). Throws CoreError when the thread cannot be started or on a second call.
    Receiver<BrokerEvent> start() override;

private:
    std::unique_ptr<StreamSocket> socket_;  // released unstarted: the TCP connection is dropped, no Close frame
    FrameParser parser_;
    DxTimings timings_;
};

}  // namespace tallomir
