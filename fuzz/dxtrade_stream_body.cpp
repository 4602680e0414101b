// DXtrade stream frames as the reader thread handles them: the frame parser (carrying incomplete envelopes
// from frame to frame), the message and event conversions, the state store and the page's snapshot.

#include "fuzz_bodies.h"

#include "dxtrade/stream_events.h"
#include "dxtrade/stream_frame.h"
#include "model/app_state.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tallomir::fuzz {

void dxtrade_stream(std::string_view input) {
    FrameParser parser;
    AppState state;
    // One WebSocket text frame per NUL-separated piece of the input.
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        ParsedFrame frame = parser.parse(input.substr(start, end - start));
        // The state changes only with messages; a frame that only carries part of an envelope leaves the
        // snapshot as it was, and checking it again would make the run quadratic in the number of frames.
        if (!frame.messages.empty() || start == 0) {
            for (auto& message : frame.messages) {
                for (auto& event : message_to_events(std::move(message))) state.apply_event(std::move(event));
            }
            const std::string snapshot = serialize_app_state(state);
            require(nlohmann::json::accept(snapshot), "the snapshot is not valid JSON: " + snapshot.substr(0, 300));
        }
        start = end + 1;
    }
}

}  // namespace tallomir::fuzz
