/*
 * Parses outside JSON under a nesting limit and turns every library exception into JsonTextError.
 * The guard checks the depth at each object or array start, then defers to the caller's watch, or
 * keeps every value when there is none.
 */
#include "util/json_parse.h"

#include <fmt/format.h>

namespace tallomir {

std::string json_depth_error_text() { return fmt::format("nesting deeper than {} levels", kMaxJsonDepth); }

void check_json_depth(std::size_t depth) {
    if (depth >= kMaxJsonDepth) throw JsonTextError(json_depth_error_text());
}

nlohmann::json parse_outside_json(std::string_view text, const nlohmann::json::parser_callback_t& watch) {
    using json = nlohmann::json;
    // The callback's depth is the number of containers open around the event's value.
    const json::parser_callback_t guard = [&watch](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
            // A container opening at depth 256 already has 256 open around it, so it would be
            // level 257 and is refused.
            check_json_depth(static_cast<std::size_t>(depth));
        }
        return watch ? watch(depth, event, parsed) : true;
    };
    try {
        return json::parse(text.begin(), text.end(), guard);
    } catch (const json::exception& e) {
        throw JsonTextError(e.what());
    }
}

}  // namespace tallomir
