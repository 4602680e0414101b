#include "commands/symbol_text.h"

#include "util/json_writer.h"
#include "util/utf8.h"

#include <glib.h>

#include <array>
#include <charconv>
#include <cmath>

namespace tallomir::commands {

std::string upper_symbol(std::string_view text) {
    std::string valid = is_valid_utf8(text) ? std::string(text) : replace_invalid_utf8(text);
    // GLib takes the mapping of one character from the process's locale: a Latin small i becomes a dotted
    // capital under Turkish and Azeri, and steers the dot handling under Lithuanian. Mapped beforehand,
    // the result is the same under every locale; no other character is affected.
    for (char& c : valid) {
        if (c == 'i') c = 'I';
    }
    gchar* upper = g_utf8_strup(valid.data(), static_cast<gssize>(valid.size()));
    std::string result(upper);
    g_free(upper);
    return result;
}

std::string plain_number_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Fixed notation without a precision gives the shortest digits that read back the same value.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace tallomir::commands
