#include "util/json_writer.h"

#include "util/float_format.h"
#include "util/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace tallomir {

namespace {

// Bytes copied as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

bool is_plain(char c) { return kPlain[static_cast<unsigned char>(c)]; }

void append_escape(std::string& out, char c) {
    static constexpr char hex[] = "0123456789abcdef";
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default: {
        const char code[6] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xF], hex[c & 0xF]};
        out.append(code, sizeof code);
    }
    }
}

// Valid UTF-8 in; runs of bytes that need no escape are copied at once.
void append_escaped(std::string& out, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const char* run = p;
        while (p != end && (is_plain(*p) || static_cast<unsigned char>(*p) >= 0x80)) ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        append_escape(out, *p++);
    }
}

template <typename Int>
void append_integer(std::string& out, Int value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    // Most text is plain ASCII: copy it without looking at it twice. The first byte beyond ASCII sends the
    // rest through the UTF-8 check (an ASCII prefix never changes what the check replaces after it).
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const char* run = p;
        while (p != end && is_plain(*p)) ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end) break;
        if (static_cast<unsigned char>(*p) >= 0x80) {
            const std::string_view rest(p, static_cast<std::size_t>(end - p));
            if (is_valid_utf8(rest)) append_escaped(out, rest);
            else append_escaped(out, replace_invalid_utf8(rest));
            break;
        }
        append_escape(out, *p++);
    }
    out.push_back('"');
}

void append_json(std::string& out, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Type::number_integer: append_integer(out, value.get<std::int64_t>()); break;
    case Type::number_unsigned: append_integer(out, value.get<std::uint64_t>()); break;
    case Type::number_float: append_json_float(out, value.get<double>()); break;
    case Type::string: append_json_string(out, value.get_ref<const std::string&>()); break;
    case Type::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out.push_back(',');
            first = false;
            append_json(out, element);
        }
        out.push_back(']');
        break;
    }
    case Type::object: {
        // nlohmann keeps objects in a std::map: ascending byte order of the keys.
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out.push_back(',');
            first = false;
            append_json_string(out, key);
            out.push_back(':');
            append_json(out, member);
        }
        out.push_back('}');
        break;
    }
    case Type::null:
    case Type::binary:
    case Type::discarded: out += "null"; break;
    }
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
    if (std::all_of(key.begin(), key.end(), is_plain)) {
        // A field name: nothing to escape, nothing to check.
        out_.push_back('"');
        out_.append(key);
        out_.append("\":", 2);
    } else {
        append_json_string(out_, key);
        out_.push_back(':');
    }
    return out_;
}

void JsonObjectWriter::field(std::string_view name, const std::optional<std::string>& value) {
    key(name);
    if (value) append_json_string(out_, *value);
    else out_ += "null";
}

void JsonObjectWriter::field(std::string_view name, const std::string& value) {
    key(name);
    append_json_string(out_, value);
}

void JsonObjectWriter::field(std::string_view name, const std::optional<double>& value) {
    key(name);
    if (value) append_json_float(out_, *value);
    else out_ += "null";
}

void JsonObjectWriter::field(std::string_view name, const std::optional<std::int64_t>& value) {
    key(name);
    if (value) append_integer(out_, *value);
    else out_ += "null";
}

void JsonObjectWriter::field(std::string_view name, const std::optional<std::int32_t>& value) {
    key(name);
    if (value) append_integer(out_, *value);
    else out_ += "null";
}

void JsonObjectWriter::field(std::string_view name, const std::optional<bool>& value) {
    key(name);
    out_ += value ? (*value ? "true" : "false") : "null";
}

void JsonObjectWriter::field(std::string_view name, const std::optional<nlohmann::json>& value) {
    key(name);
    if (value) append_json(out_, *value);
    else out_ += "null";
}

void JsonObjectWriter::null_field(std::string_view name) {
    key(name);
    out_ += "null";
}

void JsonObjectWriter::close() { out_.push_back('}'); }

}  // namespace tallomir
