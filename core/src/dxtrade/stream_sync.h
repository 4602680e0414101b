#pragma once
// Opening the DXtrade stream and its initial synchronisation: the first seconds of the stream build the
// first account snapshot.

#include "dxtrade/stream_frame.h"
#include "dxtrade/stream_messages.h"
#include "dxtrade/stream_socket.h"
#include "dxtrade/stream_timings.h"
#include "model/app_state.h"

#include <memory>
#include <string>

namespace tallomir {

struct StreamOptions {
    StreamTrust trust;
    DxTimings timings;
};

// What ended a synchronisation that succeeded.
enum class SyncEnd {
    Deadline,     // the second phase ran its time
    ServerClose,  // the server closed the stream during the second phase
    ReadError,    // the connection failed during the second phase
};

struct StreamConnection {
    AppState snapshot;          // connected = true, status = "Connected"
    std::string tracking_id;    // empty when the server sent none
    std::unique_ptr<StreamSocket> socket;
    FrameParser parser;         // holds an envelope that continues in the next frame
    SyncEnd sync_end = SyncEnd::Deadline;
};

// The stream address: https:// -> wss://, http:// -> ws:// (schemes in any case), then the connector path
// and query.
std::string stream_address(const std::string& base_url);
// The Host text: what follows the first "://" up to the next "://" or the end, cut before the first "/".
std::string stream_host(const std::string& base_url);

// Connects and synchronises. Throws CoreError::WebSocket when the stream cannot be opened, and when the
// synchronisation ends before the account list arrived: "the stream closed during synchronisation" (server
// close or read error) or "the stream sent no account list during synchronisation" (first phase over).
// Once the account list arrived it succeeds, also when the server closes the stream early.
StreamConnection connect_stream(const std::string& base_url, const std::string& cookie_header,
                                const StreamOptions& options);

// Applies the events of one message to the snapshot under construction.
void apply_message(AppState& snapshot, StreamMessage message);

}  // namespace tallomir
