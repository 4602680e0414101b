#include "util/json_writer.h"

#include "util/float_format.h"
#include "util/utf8.h"

namespace tallomir {

namespace {

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out.push_back(hex[(c >> 4) & 0xF]);
                out.push_back(hex[c & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    if (is_valid_utf8(text)) {
        append_escaped(out, text);
    } else {
        append_escaped(out, replace_invalid_utf8(text));
    }
    out.push_back('"');
}

void append_json(std::string& out, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Type::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case Type::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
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
    append_json_string(out_, key);
    out_.push_back(':');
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
    out_ += value ? std::to_string(*value) : "null";
}

void JsonObjectWriter::field(std::string_view name, const std::optional<std::int32_t>& value) {
    key(name);
    out_ += value ? std::to_string(*value) : "null";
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
