/*
 * Decodes the settings dialog's payload from JSON and writes it back out. Decoding accepts either
 * an object keyed by kKeys or a positional array in the same order. Each value goes through
 * read_field by its index, so kKeys, read_field's cases and required must stay in step. Every
 * decoding failure throws PayloadError with a message naming the wrong kind or value.
 */
#include "commands/config_payload.h"

#include "command_args.h"

#include <array>
#include <limits>

namespace tallomir::commands {

namespace {

using nlohmann::json;

// Order matters here: element i of an array payload is read as key i, and the ninth key, theme,
// may be left off.
constexpr std::array<const char*, 9> kKeys = {"broker_type", "base_url",   "username",   "password", "gateway_address",
                                              "client_id",   "account_id", "allow_live", "theme"};

[[noreturn]] void invalid_type(const json& value, const char* expected) {
    throw PayloadError("invalid type: " + json_kind(value) + ", expected " + expected);
}

std::string read_text(const json& value) {
    if (!value.is_string()) invalid_type(value, "a string");
    return value.get<std::string>();
}

std::optional<std::int32_t> read_client_id(const json& value) {
    if (value.is_null()) return std::nullopt;
    // Non-negative integers are stored unsigned, so they take this branch. For example, 3000000000
    // exceeds 2147483647 and is refused with "invalid value: integer `3000000000`, expected i32".
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            throw PayloadError("invalid value: integer `" + std::to_string(number) + "`, expected i32");
        }
        return static_cast<std::int32_t>(number);
    }
    // Negative integers land here and are checked against both bounds.
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
            throw PayloadError("invalid value: integer `" + std::to_string(number) + "`, expected i32");
        }
        return static_cast<std::int32_t>(number);
    }
    // Floats, strings and every other kind end here: 1.5 gives "invalid type: floating point,
    // expected i32".
    invalid_type(value, "i32");
}

std::optional<std::string> read_theme(const json& value) {
    // Null means no theme; any other non-string is refused.
    if (value.is_null()) return std::nullopt;
    return read_text(value);
}

// Stores the value of key number `index` (in kKeys order).
void read_field(ConfigPayload& payload, std::size_t index, const json& value) {
    switch (index) {
        case 0: payload.broker_type = read_text(value); break;
        case 1: payload.base_url = read_text(value); break;
        case 2: payload.username = read_text(value); break;
        case 3: payload.password = read_text(value); break;
        case 4: payload.gateway_address = read_text(value); break;
        case 5: payload.client_id = read_client_id(value); break;
        case 6: payload.account_id = read_text(value); break;
        case 7:
            if (!value.is_boolean()) invalid_type(value, "a boolean");
            payload.allow_live = value.get<bool>();
            break;
        case 8: payload.theme = read_theme(value); break;
    }
}

// Keys that a payload cannot do without.
constexpr bool required(std::size_t index) { return index == 1 || index == 2 || index == 3 || index == 6 || index == 7; }

}  // namespace

ConfigPayload config_payload_from_json(const json& value) {
    ConfigPayload payload;
    if (value.is_array()) {
        // Eight elements leave out the theme. No required-key check applies to arrays, because
        // every one of the first eight elements is read.
        if (value.size() < 8 || value.size() > 9) {
            throw PayloadError("invalid length " + std::to_string(value.size()) +
                               ", expected struct ConfigPayload with 9 elements");
        }
        for (std::size_t i = 0; i < value.size(); ++i) read_field(payload, i, value[i]);
        return payload;
    }
    if (!value.is_object()) invalid_type(value, "struct ConfigPayload");
    // Keys outside kKeys are ignored, and a missing optional key leaves that field with the
    // payload's own initial value.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        auto it = value.find(kKeys[i]);
        if (it == value.end()) {
            if (required(i)) throw PayloadError(std::string("missing field `") + kKeys[i] + "`");
            continue;
        }
        read_field(payload, i, *it);
    }
    return payload;
}

std::string config_payload_to_json(const ConfigPayload& payload) {
    // Built by hand: nlohmann's objects sort their keys, the page's dialog reads them in this order.
    auto text = [](const std::string& s) { return json(s).dump(-1, ' ', false, json::error_handler_t::replace); };
    std::string out = "{";
    out += "\"broker_type\":" + text(payload.broker_type);
    out += ",\"base_url\":" + text(payload.base_url);
    out += ",\"username\":" + text(payload.username);
    out += ",\"password\":" + text(payload.password);
    out += ",\"gateway_address\":" + text(payload.gateway_address);
    // client_id and theme are written as null when unset, which the decoder reads back as none.
    out += ",\"client_id\":" + (payload.client_id ? std::to_string(*payload.client_id) : std::string("null"));
    out += ",\"account_id\":" + text(payload.account_id);
    out += ",\"allow_live\":" + std::string(payload.allow_live ? "true" : "false");
    out += ",\"theme\":" + (payload.theme ? text(*payload.theme) : std::string("null"));
    out += "}";
    return out;
}

}  // namespace tallomir::commands
