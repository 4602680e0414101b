#include "dxtrade/stream_reader.h"

#include "dxtrade/stream_events.h"
#include "error.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

namespace tallomir {

namespace {

// False when the receiver is gone.
bool send_frame_events(const std::string& text, FrameParser& parser, const Sender<BrokerEvent>& sender) {
    ParsedFrame frame = parser.parse(text);
    for (auto& message : frame.messages) {
        for (auto& event : message_to_events(std::move(message))) {
            if (!sender.send(std::move(event))) return false;
        }
    }
    return true;
}

}  // namespace

void run_stream_reader(std::unique_ptr<StreamSocket> socket, Sender<BrokerEvent> sender, FrameParser parser,
                       const DxTimings& timings) {
    bool running = true;
    while (running) {
        const StreamRead read = socket->read();
        switch (read.kind) {
            case StreamReadKind::Text: running = send_frame_events(read.data, parser, sender); break;
            case StreamReadKind::TimedOut: running = sender.send(event::Heartbeat{}); break;
            case StreamReadKind::Binary:
            case StreamReadKind::Ping:
            case StreamReadKind::Pong: break;
            case StreamReadKind::Close:
            case StreamReadKind::Error: running = false; break;
        }
    }
    socket->close(timings.close_timeout);
    socket.reset();
}

DxTradeEventStream::DxTradeEventStream(std::unique_ptr<StreamSocket> socket, FrameParser parser, DxTimings timings)
    : socket_(std::move(socket)), parser_(std::move(parser)), timings_(timings) {}

Receiver<BrokerEvent> DxTradeEventStream::start() {
    if (!socket_) throw CoreError::websocket("The event stream was already started");
    socket_->set_read_timeout(timings_.heartbeat);
    auto [sender, receiver] = make_channel<BrokerEvent>();
    try {
        std::thread reader(run_stream_reader, std::move(socket_), std::move(sender), std::move(parser_), timings_);
        reader.detach();
    } catch (const std::system_error& e) {
        throw CoreError::io(fmt::format("Failed to start the stream reader: {}", e.what()));
    }
    return std::move(receiver);
}

}  // namespace tallomir
