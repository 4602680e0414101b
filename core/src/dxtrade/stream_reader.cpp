#include "dxtrade/stream_reader.h"

#include "diag.h"
#include "dxtrade/stream_events.h"
#include "error.h"
#include "stream_end.h"

#include <fmt/format.h>

#include <algorithm>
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

std::optional<std::string> run_stream_reader(std::unique_ptr<StreamSocket> socket, Sender<BrokerEvent> sender,
                                             FrameParser parser, const DxTimings& timings) {
    using Clock = std::chrono::steady_clock;
    // A connection that drops every packet looks open for hours. So after `ping_after` of silence the
    // server is pinged (servers answer pings), and after `silence_limit` without a pong or any other frame
    // the stream counts as lost.
    Clock::time_point heard = Clock::now();  // the last frame of any kind
    Clock::time_point beat_from = heard;     // the start of the current heartbeat wait
    bool pinged = false;
    bool lost = false;
    bool running = true;
    std::optional<std::string> end_reason;
    while (running) {
        const auto now = Clock::now();
        if (now - heard >= timings.silence_limit) {
            lost = true;
            break;
        }
        if (!pinged && now - heard >= timings.ping_after) {
            socket->ping();
            pinged = true;
        }
        const auto wake = std::min({beat_from + timings.heartbeat, heard + timings.silence_limit,
                                    pinged ? Clock::time_point::max() : heard + timings.ping_after});
        socket->set_read_timeout(
            std::max(std::chrono::ceil<std::chrono::milliseconds>(wake - now), std::chrono::milliseconds(1)));

        const StreamRead read = socket->read();
        switch (read.kind) {
            case StreamReadKind::Text:
            case StreamReadKind::Binary:
            case StreamReadKind::Ping:
            case StreamReadKind::Pong:
                heard = beat_from = Clock::now();
                pinged = false;
                if (read.kind == StreamReadKind::Text) running = send_frame_events(read.data, parser, sender);
                break;
            case StreamReadKind::TimedOut:
                if (Clock::now() >= beat_from + timings.heartbeat) {
                    running = sender.send(event::Heartbeat{});
                    beat_from = Clock::now();
                }
                break;
            case StreamReadKind::Interrupted: running = false; break;  // the connection is ending
            case StreamReadKind::Close:  // the server's words, if its Close frame had any
            case StreamReadKind::Error:
                end_reason = read.data.empty() ? std::string(kBrokerClosedReason) : read.data;
                running = false;
                break;
        }
    }
    if (lost) end_reason = no_data_reason(timings.silence_limit);
    if (lost) {
        // Nothing would reach the server, a Close frame neither: the TCP connection is dropped at once.
        if (ws_debug_enabled()) {
            diag_line("[ws] No answer from the server for {} ms: the stream is lost", timings.silence_limit.count());
        }
    } else {
        socket->close(timings.close_timeout);
    }
    socket.reset();
    return end_reason;
}

void StreamReaderStop::request() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    if (waker_) waker_->wake();
}

bool StreamReaderStop::wait_ended(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, bound, [this] { return !running_; });
}

bool StreamReaderStop::end_reader(std::chrono::milliseconds close_timeout) {
    request();
    return wait_ended(close_timeout + std::chrono::milliseconds(1000));
}

void StreamReaderStop::reader_starts(std::shared_ptr<StreamWaker> waker) {
    std::lock_guard lock(mutex_);
    running_ = true;
    waker_ = std::move(waker);
    if (requested_) waker_->wake();
}

void StreamReaderStop::set_end_reason(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    if (!requested_) end_reason_ = std::move(reason);  // a stop that was asked for has no reason to give
}

std::optional<std::string> StreamReaderStop::end_reason() {
    std::lock_guard lock(mutex_);
    return end_reason_;
}

void StreamReaderStop::reader_ended() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        waker_.reset();
    }
    ended_.notify_all();
}

DxTradeEventStream::DxTradeEventStream(std::unique_ptr<StreamSocket> socket, FrameParser parser, DxTimings timings)
    : socket_(std::move(socket)), parser_(std::move(parser)), timings_(timings) {}

DxTradeEventStream::~DxTradeEventStream() {
    if (!reader_.joinable()) return;
    if (stop_->end_reader(timings_.close_timeout)) {
        reader_.join();
    } else {
        reader_.detach();
    }
}

void DxTradeEventStream::join_reader() {
    if (reader_.joinable()) reader_.join();
}

Receiver<BrokerEvent> DxTradeEventStream::start() {
    if (!socket_) throw CoreError::websocket("The event stream was already started");
    auto [sender, receiver] = make_channel<BrokerEvent>();
    stop_->reader_starts(socket_->waker());
    try {
        reader_ = std::thread([socket = std::move(socket_), sender = std::move(sender), parser = std::move(parser_),
                               timings = timings_, stop = stop_]() mutable {
            stop->set_end_reason(run_stream_reader(std::move(socket), sender, std::move(parser), timings));
            // Only now may the channel close: whoever sees it closed reads the reason.
            Sender<BrokerEvent>(std::move(sender));
            stop->reader_ended();
        });
    } catch (const std::system_error& e) {
        stop_->reader_ended();
        throw CoreError::io(fmt::format("Failed to start the stream reader: {}", e.what()));
    }
    return std::move(receiver);
}

}  // namespace tallomir
