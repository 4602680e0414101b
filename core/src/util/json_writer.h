#pragma once
// Our compact JSON writer: no white space, object keys in the order written (parsed objects come with
// their keys in ascending byte order), floats via json_float_text (non-finite -> null), strings with
// invalid UTF-8 replaced by U+FFFD. Never throws.

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallomir {

// A JSON string literal: quotes; \" \\ \b \t \n \f \r; other controls below U+0020 as \u00XX.
void append_json_string(std::string& out, std::string_view text);

// Any parsed JSON value in compact form, object keys in ascending byte order.
void append_json(std::string& out, const nlohmann::json& value);
std::string json_text(const nlohmann::json& value);

// Writes one object member by member: `JsonObjectWriter w(out); w.key("a"); append_json(out, 1); w.close();`
// or with the field helpers below.
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(std::string& out);
    // Writes the separator and `"key":`; the caller then appends the value.
    std::string& key(std::string_view key);

    void field(std::string_view key, const std::optional<std::string>& value);
    void field(std::string_view key, const std::string& value);
    void field(std::string_view key, const std::optional<double>& value);
    void field(std::string_view key, const std::optional<std::int64_t>& value);
    void field(std::string_view key, const std::optional<std::int32_t>& value);
    void field(std::string_view key, const std::optional<bool>& value);
    // Exactly bool: a double or a pointer must not slip into this overload.
    template <std::same_as<bool> B>
    void field(std::string_view key, B value) {
        this->key(key) += value ? "true" : "false";
    }
    void field(std::string_view key, const char* value) { field(key, std::string(value)); }
    void field(std::string_view key, const std::optional<nlohmann::json>& value);
    void null_field(std::string_view key);

    void close();

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace tallomir
