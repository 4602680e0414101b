#pragma once
// Parsing JSON that comes from outside: the brokers, the page, files. Every such text goes through here so
// that two limits hold everywhere:
// - nesting deeper than kMaxJsonDepth is refused while parsing, so no recursive routine (copy, compare,
//   writer) ever sees a deeper value;
// - every failure of the parser (syntax, a number beyond the double range, the depth) comes out as one
//   exception type, never as one of the library's own that a caller might not expect.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallomir {

inline constexpr std::size_t kMaxJsonDepth = 256;

// what(): the library's own text (e.g. "[json.exception.out_of_range.406] number overflow parsing '1e999'")
// or the depth text below.
class JsonTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "nesting deeper than 256 levels"
std::string json_depth_error_text();

// Parses `text` whole. `watch`, when given, sees every parser event as nlohmann's parser callback would
// (after the depth check) and may throw its own errors, which pass through unchanged.
nlohmann::json parse_outside_json(std::string_view text, const nlohmann::json::parser_callback_t& watch = nullptr);

// For SAX readers that build values themselves: throws JsonTextError when a container opened at `depth`
// (the number of containers already open around it) would be one level too many.
void check_json_depth(std::size_t depth);

}  // namespace tallomir
