#pragma once
// Reading JSON values by value kind, with the reader's error texts. Used by the record readers and by the
// wire types of the brokers. Every reader throws CoreError::json with the bare text, e.g.
// "invalid type: floating point `3.0`, expected i64".

#include "error.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir {

// What was found, as the error texts name it: "null", "boolean `true`", "integer `-5`",
// "floating point `3.0`", "string \"x\"" (debug-escaped), "sequence", "map".
std::string json_found_text(const nlohmann::json& value);

CoreError invalid_type_error(const nlohmann::json& found, std::string_view expected);   // "invalid type: {}, expected {}"
CoreError invalid_value_error(std::string_view found, std::string_view expected);       // "invalid value: {}, expected {}"
CoreError invalid_length_error(std::size_t length, std::string_view expected);          // "invalid length {}, expected {}"
CoreError missing_field_error(std::string_view key);                                    // "missing field `{}`"
CoreError duplicate_field_error(std::string_view key);                                  // "duplicate field `{}`"

// Value kinds. Null gives absent for each; a value of another JSON type is an invalid-type error.
std::optional<std::string> read_text(const nlohmann::json& value);        // expected "a string"
std::optional<std::int64_t> read_i64(const nlohmann::json& value);        // no fraction/exponent; "i64"
std::optional<std::int32_t> read_i32(const nlohmann::json& value);        // as i64, 32-bit range; "i32"
std::optional<double> read_f64(const nlohmann::json& value);              // any number; "f64"
std::optional<bool> read_bool(const nlohmann::json& value);               // "a boolean"
std::optional<nlohmann::json> read_any_json(const nlohmann::json& value); // anything but null, held as is
// An object whose values are all strings ("a map"; a non-string value: "a string").
std::optional<std::map<std::string, std::string>> read_text_map(const nlohmann::json& value);
// An array of strings ("a sequence"; a non-string element: "a string").
std::optional<std::vector<std::string>> read_text_list(const nlohmann::json& value);

}  // namespace tallomir
