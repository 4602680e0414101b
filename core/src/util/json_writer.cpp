#include "util/json_writer.h"

#include "util/float_format.h"
#include "util/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace tallomir {

namespace {

// Bytes copied as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

bool is_plain(char c) { return kPlain[static_cast<unsigned char>(c)]; }

// The same test for eight bytes at once: a byte below 0x20, a quote, a backslash or one beyond ASCII
// sets its high bit in `marks` (a byte x below n gives (x - n) & ~x with the high bit set).
bool all_plain(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const auto below = [](std::uint64_t x, std::uint64_t n) { return (x - kOnes * n) & ~x; };
    const std::uint64_t marks =
        below(word, 0x20) | below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '\\'), 1) | word;
    return (marks & kHigh) == 0;
}

void write_escape(JsonBuffer& out, char c) {
    static constexpr char hex[] = "0123456789abcdef";
    switch (c) {
    case '"': out.append("\\\""); break;
    case '\\': out.append("\\\\"); break;
    case '\b': out.append("\\b"); break;
    case '\t': out.append("\\t"); break;
    case '\n': out.append("\\n"); break;
    case '\f': out.append("\\f"); break;
    case '\r': out.append("\\r"); break;
    default: {
        const char code[6] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xF], hex[c & 0xF]};
        out.append(std::string_view(code, sizeof code));
    }
    }
}

// Valid UTF-8 in; runs of bytes that need no escape are copied at once.
void write_escaped(JsonBuffer& out, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const char* run = p;
        while (p != end && (is_plain(*p) || static_cast<unsigned char>(*p) >= 0x80)) ++p;
        out.append(std::string_view(run, static_cast<std::size_t>(p - run)));
        if (p == end) break;
        write_escape(out, *p++);
    }
}

// What follows the first byte that is not plain: its escapes, and the UTF-8 check (the plain ASCII before it
// needs none).
void write_rest_of_string(JsonBuffer& out, const char* p, const char* const end) {
    const std::string_view rest(p, static_cast<std::size_t>(end - p));
    if (is_valid_utf8(rest)) write_escaped(out, rest);
    else write_escaped(out, replace_invalid_utf8(rest));
}

template <typename Int>
void write_integer(JsonBuffer& out, Int value) {
    constexpr std::size_t kMaxDigits = 24;
    char* p = out.room(kMaxDigits);
    out.advance_to(std::to_chars(p, p + kMaxDigits, value).ptr);
}

}  // namespace

void write_json_string(JsonBuffer& out, std::string_view text) {
    // Most text is plain ASCII: room for it and its quotes, copied without looking at it twice.
    char* p = out.room(text.size() + 2);
    *p++ = '"';
    const char* plain_end = text.data();
    const char* const end = plain_end + text.size();
    // Eight bytes at a time while they are plain, then byte by byte.
    while (end - plain_end >= 8) {
        std::uint64_t word;
        std::memcpy(&word, plain_end, 8);
        if (!all_plain(word)) break;
        std::memcpy(p, &word, 8);
        p += 8;
        plain_end += 8;
    }
    while (plain_end != end && is_plain(*plain_end)) *p++ = *plain_end++;
    if (plain_end != end) {
        out.advance_to(p);
        write_rest_of_string(out, plain_end, end);
        p = out.room(1);
    }
    *p++ = '"';
    out.advance_to(p);
}

void write_json_key(JsonBuffer& out, std::string_view key) {
    write_json_string(out, key);
    out.put(':');
}

void write_json_value(JsonBuffer& out, const std::string& text) { write_json_string(out, text); }

void write_json_value(JsonBuffer& out, double value) {
    char* p = out.room(kMaxFloatText);
    out.advance_to(json_float_chars(value, p));
}

void write_json_value(JsonBuffer& out, std::int64_t value) { write_integer(out, value); }
void write_json_value(JsonBuffer& out, std::int32_t value) { write_integer(out, value); }

void write_json_value(JsonBuffer& out, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::boolean: write_json_value(out, value.get<bool>()); break;
    case Type::number_integer: write_integer(out, value.get<std::int64_t>()); break;
    case Type::number_unsigned: write_integer(out, value.get<std::uint64_t>()); break;
    case Type::number_float: write_json_value(out, value.get<double>()); break;
    case Type::string: write_json_string(out, value.get_ref<const std::string&>()); break;
    case Type::array: {
        out.put('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out.put(',');
            first = false;
            write_json_value(out, element);
        }
        out.put(']');
        break;
    }
    case Type::object: {
        // nlohmann keeps objects in a std::map: ascending byte order of the keys.
        out.put('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out.put(',');
            first = false;
            write_json_key(out, key);
            write_json_value(out, member);
        }
        out.put('}');
        break;
    }
    case Type::null:
    case Type::binary:
    case Type::discarded: out.append("null"); break;
    }
}

void append_json_string(std::string& out, std::string_view text) {
    JsonBuffer buffer(out);
    write_json_string(buffer, text);
}

void append_json(std::string& out, const nlohmann::json& value) {
    JsonBuffer buffer(out);
    write_json_value(buffer, value);
}

std::string json_text(const nlohmann::json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

JsonObjectWriter::JsonObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }

std::string& JsonObjectWriter::key(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    JsonBuffer buffer(out_);
    write_json_key(buffer, key);
    return out_;
}

template <typename T>
void JsonObjectWriter::write_field(std::string_view name, const T& value) {
    key(name);
    JsonBuffer buffer(out_);
    write_json_value(buffer, value);
}

void JsonObjectWriter::field(std::string_view name, const std::optional<std::string>& value) { write_field(name, value); }
void JsonObjectWriter::field(std::string_view name, const std::string& value) { write_field(name, value); }
void JsonObjectWriter::field(std::string_view name, const std::optional<double>& value) { write_field(name, value); }
void JsonObjectWriter::field(std::string_view name, const std::optional<std::int64_t>& value) {
    write_field(name, value);
}
void JsonObjectWriter::field(std::string_view name, const std::optional<std::int32_t>& value) {
    write_field(name, value);
}
void JsonObjectWriter::field(std::string_view name, const std::optional<bool>& value) { write_field(name, value); }
void JsonObjectWriter::field(std::string_view name, const std::optional<nlohmann::json>& value) {
    write_field(name, value);
}

void JsonObjectWriter::null_field(std::string_view name) { key(name) += "null"; }

void JsonObjectWriter::close() { out_.push_back('}'); }

}  // namespace tallomir
