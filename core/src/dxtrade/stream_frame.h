#pragma once
// The Atmosphere framing of the DXtrade stream: one text frame holds parts separated by "|": length
// prefixes (digits, not used), the connection's tracking id (36 hex digits or dashes) and JSON envelopes.
//
// A "|" may also stand inside a JSON string, and an envelope may continue in the next frame. So an
// envelope part that ends before its JSON is complete is joined with the following parts, and what is
// still incomplete at the end of a frame is carried over to the next one (bounded in size).

#include "dxtrade/stream_messages.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir {

struct ParsedFrame {
    std::optional<std::string> tracking_id;  // the first tracking-id part of the frame
    std::vector<StreamMessage> messages;      // in part order
};

class FrameParser {
public:
    static constexpr std::size_t kDefaultMaxCarry = 4 * 1024 * 1024;

    explicit FrameParser(std::size_t max_carry = kDefaultMaxCarry) : max_carry_(max_carry) {}

    // Splits one frame (after any carried text) into its tracking id and messages. Parts that cannot be
    // read are dropped with a "[ws]" line when the debug switch is on.
    ParsedFrame parse(std::string_view frame);

    // The incomplete envelope text waiting for the next frame ("" when none).
    const std::string& carried() const { return carry_; }

private:
    void carry_over(std::string text);

    std::size_t max_carry_;
    std::string carry_;
};

// One frame on its own: nothing is carried in or out.
ParsedFrame parse_frame(std::string_view frame);

bool is_tracking_id(std::string_view part);

}  // namespace tallomir
