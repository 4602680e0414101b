#pragma once
// Our compact JSON writer: no white space, object keys in the order written (parsed objects come with
// their keys in ascending byte order), floats via json_float_text (non-finite -> null), strings with
// invalid UTF-8 replaced by U+FFFD. Never throws.
//
// Two ways in: the append_* functions and JsonObjectWriter add to a std::string; the write_* functions,
// JsonKey and JsonFields add to a JsonBuffer, the fast path for whole snapshots.

#include "util/json_buffer.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tallomir {

// ---- Values into a JsonBuffer ----

// A JSON string literal: quotes; \" \\ \b \t \n \f \r; other controls below U+0020 as \u00XX.
void write_json_string(JsonBuffer& out, std::string_view text);
// `"key":`, escaped as a string literal.
void write_json_key(JsonBuffer& out, std::string_view key);

void write_json_value(JsonBuffer& out, const std::string& text);
void write_json_value(JsonBuffer& out, double value);
void write_json_value(JsonBuffer& out, std::int64_t value);
void write_json_value(JsonBuffer& out, std::int32_t value);
// Any parsed JSON value, object keys in ascending byte order.
void write_json_value(JsonBuffer& out, const nlohmann::json& value);
// Exactly bool: a double or a pointer must not slip into this overload.
template <std::same_as<bool> B>
void write_json_value(JsonBuffer& out, B value) {
    out.append(value ? "true" : "false");
}
// Absent -> null.
template <typename T>
void write_json_value(JsonBuffer& out, const std::optional<T>& value) {
    if (value) write_json_value(out, *value);
    else out.append("null");
}

// A field name fixed when compiling: a string literal, checked then to need no escape.
class JsonKey {
public:
    template <std::size_t N>
    consteval JsonKey(const char (&name)[N]) : name_(name), size_(N - 1) {
        for (std::size_t i = 0; i + 1 < N; ++i) {
            const char c = name[i];
            // Not a constant expression, so a name that would need escaping (or a UTF-8 check) does not compile.
            if (c < 0x20 || c == '"' || c == '\\') throw "field name needs escaping";
        }
    }

    const char* data() const { return name_; }
    std::size_t size() const { return size_; }

private:
    const char* name_;
    std::size_t size_;
};

// Writes one object member by member into a JsonBuffer: `JsonFields w(out); w.field("a", 1.0); w.close();`.
class JsonFields {
public:
    explicit JsonFields(JsonBuffer& out) : out_(out) { out_.put('{'); }

    // Writes the separator and `"key":`; the caller then writes the value.
    JsonBuffer& key(JsonKey key) {
        char* p = out_.room(key.size() + 4);
        *p = ',';
        p += comma_;
        comma_ = 1;
        *p++ = '"';
        std::memcpy(p, key.data(), key.size());
        p += key.size();
        *p++ = '"';
        *p++ = ':';
        out_.advance_to(p);
        return out_;
    }
    // A key from data (a symbol, a field of the broker's): escaped.
    JsonBuffer& data_key(std::string_view key) {
        if (comma_ != 0) out_.put(',');
        comma_ = 1;
        write_json_key(out_, key);
        return out_;
    }

    template <typename T>
    void field(JsonKey name, const T& value) {
        write_json_value(key(name), value);
    }
    void null_field(JsonKey name) { key(name).append("null"); }

    void close() { out_.put('}'); }

private:
    JsonBuffer& out_;
    std::size_t comma_ = 0;  // 0 until the first field is written
};

// ---- Values added to a std::string ----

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
    template <typename T>
    void write_field(std::string_view key, const T& value);

    std::string& out_;
    bool first_ = true;
};

}  // namespace tallomir
