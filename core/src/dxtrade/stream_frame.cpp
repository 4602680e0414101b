#include "dxtrade/stream_frame.h"

#include "diag.h"
#include "error.h"
#include "util/json_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tallomir {

namespace {

std::vector<std::string_view> split_parts(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto bar = text.find('|', start);
        parts.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) return parts;
        start = bar + 1;
    }
}

bool all_digits(std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Characters, not bytes: every byte that does not continue a UTF-8 sequence starts one.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Whether the JSON text ends before its value is complete (so a following part may continue it).
bool json_incomplete(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) return false;
    try {
        const nlohmann::json parsed = nlohmann::json::parse(text);
        static_cast<void>(parsed);
        return false;
    } catch (const nlohmann::json::parse_error& e) {
        return e.byte > text.size();
    }
}

std::optional<WsEnvelope> try_read_envelope(std::string_view text, std::string& error) {
    try {
        return read_ws_envelope(text);
    } catch (const CoreError& e) {
        error = e.detail();
        return std::nullopt;
    }
}

void report_unreadable(std::string_view part, const std::string& error) {
    if (!ws_debug_enabled()) return;
    if (part.find('{') != std::string_view::npos) {
        diag_line("[ws] Failed to parse envelope: {} | raw: {:.300}", error, part);
    } else {
        diag_line("[ws] Non-JSON frame part ({} chars): {:.200}", char_count(part), part);
    }
}

}  // namespace

bool is_tracking_id(std::string_view part) {
    return part.size() == 36 && std::all_of(part.begin(), part.end(), [](char c) {
               return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

ParsedFrame FrameParser::parse(std::string_view frame) {
    std::string text = std::move(carry_);
    carry_.clear();
    text.append(frame);
    const auto parts = split_parts(text);

    ParsedFrame result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (part.empty() || all_digits(part)) continue;
        if (!result.tracking_id && is_tracking_id(part)) {
            result.tracking_id = std::string(part);
            continue;
        }

        std::string error;
        std::optional<WsEnvelope> envelope = try_read_envelope(part, error);
        if (!envelope && json_incomplete(part)) {
            // Join following parts while the envelope's JSON is still open (a "|" inside one of its strings).
            std::string candidate(part);
            std::size_t last = i;
            while (last + 1 < parts.size()) {
                std::string joined = candidate + "|" + std::string(parts[last + 1]);
                if (!json_incomplete(joined) && !nlohmann::json::accept(joined)) break;
                candidate = std::move(joined);
                ++last;
                if (!json_incomplete(candidate)) break;
            }
            if (json_incomplete(candidate)) {
                if (last + 1 == parts.size()) {
                    carry_over(std::move(candidate));  // the envelope continues in the next frame
                    break;
                }
                report_unreadable(part, error);
                continue;
            }
            i = last;  // the joined parts are one JSON value, readable or not
            envelope = try_read_envelope(candidate, error);
            if (!envelope) {
                report_unreadable(candidate, error);
                continue;
            }
        }
        if (!envelope) {
            report_unreadable(part, error);
            continue;
        }
        if (ws_debug_enabled()) {
            diag_line("[ws] Got message type={} accountId={}", envelope->type, json_text(envelope->account_id));
        }
        result.messages.push_back(dispatch_message(std::move(*envelope)));
    }
    return result;
}

void FrameParser::carry_over(std::string text) {
    if (text.size() <= max_carry_) {
        carry_ = std::move(text);
    } else if (ws_debug_enabled()) {
        diag_line("[ws] Dropped an incomplete envelope of {} bytes", text.size());
    }
}

ParsedFrame parse_frame(std::string_view frame) {
    FrameParser parser;
    ParsedFrame parsed = parser.parse(frame);
    if (!parser.carried().empty()) report_unreadable(parser.carried(), "unexpected end of input");
    return parsed;
}

}  // namespace tallomir
