/*
 * Gives the debug ("{:?}") text of strings, floats and raw JSON, and builds records field by
 * field. Strings are first made valid UTF-8, then quoted with quotes, backslashes and control
 * bytes escaped. DebugRecord puts " { " before its first field and ", " before later ones, and
 * adds " }" only when some field was added.
 */
#include "util/debug_text.h"

#include "util/float_format.h"
#include "util/json_writer.h"
#include "util/utf8.h"

#include <fmt/format.h>

namespace tallomir {

std::string debug_text(std::string_view text) {
    const std::string valid = is_valid_utf8(text) ? std::string(text) : replace_invalid_utf8(text);
    std::string out = "\"";
    for (const char c : valid) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
            } else {
                out.push_back(c);
            }
        }
    }
    out += "\"";
    return out;
}

std::string debug_text(double value) { return debug_float_text(value); }

std::string debug_text(const nlohmann::json& value) { return json_text(value); }

DebugRecord::DebugRecord(std::string_view name) : out_(name) {}

void DebugRecord::add(std::string_view name, const std::string& text) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += text;
}

std::string DebugRecord::finish() {
    if (!first_) out_ += " }";
    return std::move(out_);
}

}  // namespace tallomir
