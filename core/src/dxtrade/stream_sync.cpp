/*
 * Builds the stream's WebSocket address and Host text from the trading base URL, then opens the
 * socket and runs a two-phase synchronisation that turns the first frames into an account
 * snapshot. The first phase lasts until a frame carries an account list. That restarts the
 * deadline for a shorter second phase, during which later frames still feed the snapshot. Every
 * text frame goes through the connection's own parser, so an envelope split across frames carries
 * over, and each parsed message becomes events applied in arrival order.
 */
#include "dxtrade/stream_sync.h"

#include "dxtrade/stream_events.h"
#include "error.h"

#include <algorithm>
#include <cctype>

namespace tallomir {

namespace {

// Every occurrence of the scheme text `from` (lower case, "https://"), found without regard to case as URL
// schemes are, replaced by `to`.
std::string replace_scheme(std::string text, const std::string& from, const std::string& to) {
    const auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
    for (auto at = std::search(text.begin(), text.end(), from.begin(), from.end(), same); at != text.end();) {
        const auto offset = at - text.begin();
        text.replace(static_cast<std::size_t>(offset), from.size(), to);
        // The search resumes after the inserted text, so a `to` that itself contains `from` is not
        // replaced again, and the loop ends once no match is left.
        at = std::search(text.begin() + offset + static_cast<std::ptrdiff_t>(to.size()), text.end(), from.begin(),
                         from.end(), same);
    }
    return text;
}

using Clock = std::chrono::steady_clock;

}  // namespace

std::string stream_address(const std::string& base_url) {
    const std::string ws_base = replace_scheme(replace_scheme(base_url, "https://", "wss://"), "http://", "ws://");
    return ws_base +
           "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
           "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
           "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new"
           "&guest-mode=false";
}

std::string stream_host(const std::string& base_url) {
    std::string host = base_url;
    if (const auto scheme_end = base_url.find("://"); scheme_end != std::string::npos) {
        const auto start = scheme_end + 3;
        const auto next = base_url.find("://", start);
        host = base_url.substr(start, next == std::string::npos ? std::string::npos : next - start);
    }
    return host.substr(0, host.find('/'));
}

void apply_message(AppState& snapshot, StreamMessage message) {
    for (auto& event : message_to_events(std::move(message))) snapshot.apply_event(std::move(event));
}

StreamConnection connect_stream(const std::string& base_url, const std::string& cookie_header,
                                const StreamOptions& options) {
    const DxTimings& timings = options.timings;
    // The socket gets the session cookie and the base URL as Origin.
    StreamRequest request{stream_address(base_url), stream_host(base_url), {{"Cookie", cookie_header}, {"Origin", base_url}}};
    StreamConnection connection{AppState{}, {}, StreamSocket::open(request, options.trust, timings.connect_timeout), FrameParser{}};
    StreamSocket& socket = *connection.socket;
    socket.set_keepalive(timings.keepalive_idle, timings.keepalive_interval);

    bool second_phase = false;
    auto deadline = Clock::now() + timings.sync_first_phase;
    for (auto now = Clock::now(); now <= deadline; now = Clock::now()) {
        // A quiet stream must not hold a read past the phase's end: the phase decides how long connect waits.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // With 300 ms left and a 15000 ms read limit the read waits 300 ms. The floor of 1 ms
        // keeps the time-out above zero when the deadline is reached exactly.
        socket.set_read_timeout(std::clamp(left, std::chrono::milliseconds(1), timings.sync_read_timeout));
        const StreamRead read = socket.read();
        if (read.kind == StreamReadKind::Close || read.kind == StreamReadKind::Error) {
            // Without the account list there is nothing to trade on: a network fault, not a guard matter.
            if (!second_phase) {
                std::string text = "the stream closed during synchronisation";
                if (read.kind == StreamReadKind::Error) text += ": " + read.data;
                throw CoreError::websocket(std::move(text));
            }
            // Once the account list is in, an early end still yields a connection, with the cause
            // kept in sync_end. A loop that runs out of time instead leaves the default Deadline.
            connection.sync_end = read.kind == StreamReadKind::Close ? SyncEnd::ServerClose : SyncEnd::ReadError;
            break;
        }
        if (read.kind != StreamReadKind::Text) continue;  // time-out, binary, ping, pong

        ParsedFrame frame = connection.parser.parse(read.data);
        // In the first phase each frame's tracking id replaces the last one. In the second phase
        // an id is taken only when none has arrived yet.
        if (frame.tracking_id && (!second_phase || connection.tracking_id.empty())) {
            connection.tracking_id = std::move(*frame.tracking_id);
        }
        // This is checked before the messages are moved into the snapshot below.
        const bool has_accounts = std::any_of(frame.messages.begin(), frame.messages.end(), [](const StreamMessage& m) {
            return std::holds_alternative<StreamMessage::Accounts>(m.value);
        });
        for (auto& message : frame.messages) apply_message(connection.snapshot, std::move(message));
        if (has_accounts && !second_phase) {
            second_phase = true;
            // The second phase starts only once: later account lists are applied but do not push
            // the deadline out again.
            deadline = Clock::now() + timings.sync_second_phase;
        }
    }

    socket.set_read_timeout(timings.sync_read_timeout);  // what later readers of this socket start from
    // This is reached without an account list only when the first-phase deadline passed, since a
    // Close or Error in that phase has already thrown.
    if (!second_phase) throw CoreError::websocket("the stream sent no account list during synchronisation");
    connection.snapshot.connected = true;
    connection.snapshot.status = "Connected";
    return connection;
}

}  // namespace tallomir
