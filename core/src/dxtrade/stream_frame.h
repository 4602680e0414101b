#pragma once
// The Atmosphere framing of the DXtrade stream: one text frame holds parts separated by "|": length
// prefixes (digits, not used), the connection's tracking id (36 hex digits or dashes) and JSON envelopes.
//
// A "|" may also stand inside a JSON string, and an envelope may continue in the next frame. So the text is
// cut by one scan that knows whether it stands inside an envelope's JSON (and inside a string there): a "|"
// in a string belongs to the envelope; a "|" anywhere else ends the part. What is still inside an envelope at
// the end of a frame is carried over to the next one (bounded in size). Each byte is scanned once and each
// envelope parsed once, however the text is split.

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

    // What the parser has done so far, in bytes, so a test can show that joining stays linear however the
    // text is split: each byte scanned once and each envelope read once.
    struct Work {
        std::size_t scanned = 0;  // bytes the separator scan looked at
        std::size_t read = 0;     // bytes handed to the part reader (envelopes, tracking ids, prefixes)
    };
    const Work& work() const { return work_; }

private:
    // Where the scan stands in the current part.
    struct PartScan {
        enum class Mode { Start, Json, Plain };  // before the first visible byte, in a JSON value, after/outside one
        Mode mode = Mode::Start;
        std::size_t depth = 0;  // containers open in the JSON value
        bool in_string = false;
        bool escaped = false;  // the byte before was a backslash inside a string

        // Takes one byte; true when it is a separator that ends the part.
        bool cuts(char c);
    };

    // The part that ends with `tail`: the carried text and `tail`, or `tail` alone.
    void finish_part(std::string_view tail, ParsedFrame& result);
    void take_part(std::string_view part, ParsedFrame& result);

    std::size_t max_carry_;
    std::string carry_;
    PartScan scan_;
    Work work_;
};

// One frame on its own: nothing is carried in or out.
ParsedFrame parse_frame(std::string_view frame);

bool is_tracking_id(std::string_view part);

}  // namespace tallomir
