#pragma once
// Debug text, the "{:?}" form of diagnostic lines: texts quoted and escaped, optionals as None / Some(..),
// lists as [a, b], maps as {k: v}, floats in shortest form with a fraction (1.0, 1e-7, NaN, inf).
// Records and events add their own overloads in their namespace; the templates below find them.
//
//   diag_line("[state] ACCOUNTS: old_current={}", debug_text(old_id));

#include <nlohmann/json.hpp>

#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tallomir {

std::string debug_text(std::string_view text);
inline std::string debug_text(const std::string& text) { return debug_text(std::string_view(text)); }
inline std::string debug_text(const char* text) { return debug_text(std::string_view(text)); }
inline std::string debug_text(bool value) { return value ? "true" : "false"; }
std::string debug_text(double value);
// A JSON value held raw inside a record prints as its compact JSON text.
std::string debug_text(const nlohmann::json& value);

template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string debug_text(T value) {
    return std::to_string(value);
}

// Declared first so that each can print the others (an optional list, a list of optionals, ...).
template <typename T>
std::string debug_text(const std::optional<T>& value);
template <typename T>
std::string debug_text(const std::vector<T>& values);
template <typename K, typename V>
std::string debug_text(const std::map<K, V>& map);
template <typename K, typename V>
std::string debug_text(const std::unordered_map<K, V>& map);

template <typename T>
std::string debug_text(const std::optional<T>& value) {
    if (!value) return "None";
    return "Some(" + debug_text(*value) + ")";
}

template <typename T>
std::string debug_text(const std::vector<T>& values) {
    std::string out = "[";
    bool first = true;
    for (const auto& value : values) {
        if (!first) out += ", ";
        first = false;
        out += debug_text(value);
    }
    out += "]";
    return out;
}

namespace debug_detail {
template <typename Map>
std::string map_text(const Map& map) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) out += ", ";
        first = false;
        out += debug_text(key);
        out += ": ";
        out += debug_text(value);
    }
    out += "}";
    return out;
}
}  // namespace debug_detail

template <typename K, typename V>
std::string debug_text(const std::map<K, V>& map) {
    return debug_detail::map_text(map);
}

template <typename K, typename V>
std::string debug_text(const std::unordered_map<K, V>& map) {
    return debug_detail::map_text(map);
}

// Builds `Name { a: .., b: .. }` one field at a time; a record without fields gives `Name`.
class DebugRecord {
public:
    explicit DebugRecord(std::string_view name);
    template <typename T>
    DebugRecord& field(std::string_view name, const T& value) {
        add(name, debug_text(value));
        return *this;
    }
    std::string finish();

private:
    void add(std::string_view name, const std::string& text);
    std::string out_;
    bool first_ = true;
};

}  // namespace tallomir
