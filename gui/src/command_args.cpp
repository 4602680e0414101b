/*
 * Reads typed arguments out of a command's JSON argument object. find locates a key, required
 * turns its absence into an error, and each typed reader checks the value's kind before converting
 * it. Every failure goes through fail, which throws ArgumentError naming the key and the command,
 * so a caller gets either a value or an exception.
 */
#include "command_args.h"

namespace tallomir {

std::string json_kind(const nlohmann::json& value) {
    using nlohmann::json;
    // Both integer storage kinds read as "integer"; the default covers the remaining kinds, binary
    // and discarded.
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer";
        case json::value_t::number_float: return "floating point";
        case json::value_t::string: return "string";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

const nlohmann::json* CommandArgs::find(const char* key) const {
    // This check runs on every lookup, so each reader, the optional one too, rejects arguments
    // that are not an object.
    if (!args_.is_object()) fail(key, "the arguments are not an object");
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

const nlohmann::json& CommandArgs::required(const char* key) const {
    const nlohmann::json* value = find(key);
    // A key present with null passes this check; text on it then fails with "invalid type: null,
    // expected a string".
    if (value == nullptr) fail(key, "command " + command_ + " missing required key " + key);
    return *value;
}

void CommandArgs::fail(const char* key, const std::string& reason) const {
    throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

std::string CommandArgs::text(const char* key) const {
    const nlohmann::json& value = required(key);
    if (!value.is_string()) fail(key, "invalid type: " + json_kind(value) + ", expected a string");
    return value.get<std::string>();
}

double CommandArgs::number(const char* key) const {
    const nlohmann::json& value = required(key);
    // Integers pass this check too, so 5 reads as 5.0.
    if (!value.is_number()) fail(key, "invalid type: " + json_kind(value) + ", expected f64");
    return value.get<double>();
}

std::optional<double> CommandArgs::optional_number(const char* key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_number()) fail(key, "invalid type: " + json_kind(*value) + ", expected f64");
    return value->get<double>();
}

std::vector<std::string> CommandArgs::text_list(const char* key) const {
    const nlohmann::json& value = required(key);
    if (!value.is_array()) fail(key, "invalid type: " + json_kind(value) + ", expected a sequence");
    std::vector<std::string> list;
    list.reserve(value.size());
    for (const auto& item : value) {
        // The first non-string item aborts the whole read: for ["AAPL", 3] the error is "invalid
        // type: integer, expected a string".
        if (!item.is_string()) fail(key, "invalid type: " + json_kind(item) + ", expected a string");
        list.push_back(item.get<std::string>());
    }
    return list;
}

}  // namespace tallomir
