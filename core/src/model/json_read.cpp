/*
 * Turns nlohmann::json values into typed optionals and builds the error texts used when a value
 * does not fit. Each reader treats null as absent, checks the JSON type, and throws a CoreError
 * made by invalid_type_error or invalid_value_error, whose text names what was found through
 * json_found_text. The integer readers range-check both signed and unsigned JSON integers against
 * the target type.
 */
#include "model/json_read.h"

#include "util/debug_text.h"
#include "util/float_format.h"

#include <fmt/format.h>

#include <limits>

namespace tallomir {

using Json = nlohmann::json;

std::string json_found_text(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", json_float_text(value.get<double>()));
    case Json::value_t::string: return "string " + debug_text(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Binary and discarded values get names of their own, although the readers here never produce
    // them.
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "unit value";
    }
    // This is the fallback for a type value that none of the cases above names.
    return "unit value";
}

CoreError invalid_type_error(const Json& found, std::string_view expected) {
    return CoreError::json(fmt::format("invalid type: {}, expected {}", json_found_text(found), expected));
}

CoreError invalid_value_error(std::string_view found, std::string_view expected) {
    return CoreError::json(fmt::format("invalid value: {}, expected {}", found, expected));
}

CoreError invalid_length_error(std::size_t length, std::string_view expected) {
    return CoreError::json(fmt::format("invalid length {}, expected {}", length, expected));
}

CoreError missing_field_error(std::string_view key) { return CoreError::json(fmt::format("missing field `{}`", key)); }

CoreError duplicate_field_error(std::string_view key) {
    return CoreError::json(fmt::format("duplicate field `{}`", key));
}

std::optional<std::string> read_text(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) throw invalid_type_error(value, "a string");
    return value.get<std::string>();
}

namespace {

// A JSON integer checked against [min, max]; a float (also 5.0) is an invalid type.
template <typename Int>
std::optional<Int> read_integer(const Json& value, std::string_view expected) {
    if (value.is_null()) return std::nullopt;
    const auto max = std::numeric_limits<Int>::max();
    const auto min = std::numeric_limits<Int>::min();
    // nlohmann::json stores non-negative parsed integers as unsigned, so both kinds are checked.
    // An unsigned value needs only the upper bound; for example, read_i32 of 3000000000 fails with
    // "invalid value: integer `3000000000`, expected i32".
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(max)) {
            throw invalid_value_error(json_found_text(value), expected);
        }
        return static_cast<Int>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        // For read_i32, -5 fits and is returned, while -3000000000 fails with an invalid-value
        // error.
        if (number < min || number > max) throw invalid_value_error(json_found_text(value), expected);
        return static_cast<Int>(number);
    }
    // Any other JSON type lands here: a float, a string, a boolean, an array or an object. For
    // example, 5.0 gives "invalid type: floating point `5.0`, expected i64".
    throw invalid_type_error(value, expected);
}

}  // namespace

std::optional<std::int64_t> read_i64(const Json& value) { return read_integer<std::int64_t>(value, "i64"); }

std::optional<std::int32_t> read_i32(const Json& value) { return read_integer<std::int32_t>(value, "i32"); }

std::optional<double> read_f64(const Json& value) {
    if (value.is_null()) return std::nullopt;
    // is_number also accepts JSON integers, so 5 reads as 5.0.
    if (!value.is_number()) throw invalid_type_error(value, "f64");
    return value.get<double>();
}

std::optional<bool> read_bool(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_boolean()) throw invalid_type_error(value, "a boolean");
    return value.get<bool>();
}

std::optional<Json> read_any_json(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return value;
}

std::optional<std::map<std::string, std::string>> read_text_map(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_object()) throw invalid_type_error(value, "a map");
    std::map<std::string, std::string> map;
    // The first non-string member aborts the whole read; the keys come out in the std::map's
    // sorted order.
    for (const auto& [key, member] : value.items()) {
        if (!member.is_string()) throw invalid_type_error(member, "a string");
        map.emplace(key, member.get<std::string>());
    }
    return map;
}

std::optional<std::vector<std::string>> read_text_list(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_array()) throw invalid_type_error(value, "a sequence");
    std::vector<std::string> list;
    list.reserve(value.size());
    // The first non-string element aborts the whole read, so a partly valid list is never
    // returned.
    for (const auto& element : value) {
        if (!element.is_string()) throw invalid_type_error(element, "a string");
        list.push_back(element.get<std::string>());
    }
    return list;
}

}  // namespace tallomir
