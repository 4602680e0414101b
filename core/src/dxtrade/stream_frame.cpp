/*
 * Splits websocket frames into '|'-separated parts and turns each part into a tracking id or a
 * decoded stream message. FrameParser scans byte by byte with PartScan, which follows JSON strings
 * and bracket depth so that a '|' inside a JSON string does not cut. A JSON value still open at a
 * frame's end is kept in carry_ and finished by the next parse call, limited by max_carry_. Empty,
 * all-digit and unreadable parts are dropped, and the unreadable ones are reported only in debug
 * mode. parse_frame is the one-shot form for a single frame with no carry-over.
 */
#include "dxtrade/stream_frame.h"

#include "diag.h"
#include "error.h"
#include "util/json_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tallomir {

namespace {

bool all_digits(std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Characters, not bytes: every byte that does not continue a UTF-8 sequence starts one.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<WsEnvelope> try_read_envelope(std::string_view text, std::string& error) {
    try {
        // Only CoreError is turned into an empty result with its detail in `error`; other
        // exceptions propagate.
        return read_ws_envelope(text);
    } catch (const CoreError& e) {
        error = e.detail();
        return std::nullopt;
    }
}

void report_unreadable(std::string_view part, const std::string& error) {
    if (!ws_debug_enabled()) return;
    // A part holding '{' is taken for a broken envelope and shown up to 300 characters; anything
    // else is reported with its character count.
    if (part.find('{') != std::string_view::npos) {
        diag_line("[ws] Failed to parse envelope: {} | raw: {:.300}", error, part);
    } else {
        diag_line("[ws] Non-JSON frame part ({} chars): {:.200}", char_count(part), part);
    }
}

}  // namespace

bool is_tracking_id(std::string_view part) {
    // Any 36 characters drawn from hex digits and hyphens pass; the hyphen positions are not
    // checked.
    return part.size() == 36 && std::all_of(part.begin(), part.end(), [](char c) {
               return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

bool FrameParser::PartScan::cuts(char c) {
    // Returns true when `c` ends the current part. In Start mode, white space and '|' stay in
    // Start, a bracket opens JSON, and anything else makes the part Plain, where only '|' matters.
    switch (mode) {
        case Mode::Start:
            if (c == '{' || c == '[') {
                mode = Mode::Json;
                depth = 1;
            } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '|') {
                mode = Mode::Plain;
            }
            break;
        case Mode::Plain: break;
        case Mode::Json:
            // Inside a string nothing cuts: an escape skips the next character, and only an
            // unescaped quote closes the string.
            if (in_string) {
                if (escaped) escaped = false;
                else if (c == '\\') escaped = true;
                else if (c == '"') in_string = false;
                return false;
            }
            if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                // Both bracket kinds share one depth counter and are not matched by kind, so "[}"
                // also closes at depth 0.
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) mode = Mode::Plain;  // the value is complete; the rest of the part is its tail
            }
            // Outside a string a "|" is never JSON: here the value is broken and the part ends.
            break;
    }
    // Outside a JSON string, a '|' cuts in every mode, including Start, which then yields an empty
    // part.
    if (c != '|') return false;
    *this = PartScan{};
    return true;
}

ParsedFrame FrameParser::parse(std::string_view frame) {
    ParsedFrame result;
    std::size_t start = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // work_.scanned counts every byte of every frame, whichever part it lands in.
        ++work_.scanned;
        if (!scan_.cuts(frame[i])) continue;
        // The cutting '|' itself belongs to neither part; finish_part puts any carried text in
        // front of the first part.
        finish_part(frame.substr(start, i - start), result);
        start = i + 1;
    }

    const std::string_view rest = frame.substr(start);
    // Only an open JSON value is carried, and scan_ is kept so the next frame resumes mid-string
    // or mid-depth. A Plain or Start tail is finished now, so a plain part split across frames
    // becomes two parts.
    if (scan_.mode == PartScan::Mode::Json) {
        carry_.append(rest);  // the envelope continues in the next frame
        if (carry_.size() > max_carry_) {
            if (ws_debug_enabled()) diag_line("[ws] Dropped an incomplete envelope of {} bytes", carry_.size());
            carry_.clear();
            // After a drop, the scan restarts, so the next frame's continuation is read as new
            // parts.
            scan_ = PartScan{};
        }
    } else {
        finish_part(rest, result);
        scan_ = PartScan{};
    }
    return result;
}

void FrameParser::finish_part(std::string_view tail, ParsedFrame& result) {
    // Carried text is joined with this tail and parsed as one part, then cleared so it is used
    // only once.
    if (carry_.empty()) {
        take_part(tail, result);
        return;
    }
    carry_.append(tail);
    take_part(carry_, result);
    carry_.clear();
}

void FrameParser::take_part(std::string_view part, ParsedFrame& result) {
    // Counted before the empty and digit checks, so every finished part adds its bytes, including
    // carried ones.
    work_.read += part.size();
    if (part.empty() || all_digits(part)) return;
    // Only the first tracking id of a frame is taken; a later one in the same frame is read as an
    // envelope.
    if (!result.tracking_id && is_tracking_id(part)) {
        result.tracking_id = std::string(part);
        return;
    }
    std::string error;
    std::optional<WsEnvelope> envelope = try_read_envelope(part, error);
    if (!envelope) {
        report_unreadable(part, error);
        return;
    }
    if (ws_debug_enabled()) {
        diag_line("[ws] Got message type={} accountId={}", envelope->type, json_text(envelope->account_id));
    }
    result.messages.push_back(dispatch_message(std::move(*envelope)));
}

ParsedFrame parse_frame(std::string_view frame) {
    // The parser is fresh, so nothing carries in. A value still open at the end is reported as
    // unreadable and then discarded with the parser.
    FrameParser parser;
    ParsedFrame parsed = parser.parse(frame);
    if (!parser.carried().empty()) report_unreadable(parser.carried(), "unexpected end of input");
    return parsed;
}

}  // namespace tallomir
