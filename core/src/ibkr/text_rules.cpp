/*
 * Text helpers for TWS values: ASCII-only number and order-id parsers, glib-based upper-casing and
 * escaped quoting for display, and a filter for values at or above the largest double.
 * parse_decimal_number is the base that parse_tws_amount narrows; it accepts only an optional sign
 * followed by plain digits with an optional point and exponent, or the words inf, infinity and nan
 * in any ASCII case. Text given to the glib helpers is first passed through replace_invalid_utf8,
 * since glib's UTF-8 functions expect valid input.
 */
#include "ibkr/text_rules.h"

#include "util/utf8.h"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace tallomir {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only A-Z are lowered, so the comparison never depends on the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// lower_word must already be lower case; only the text is lowered, one character at a time.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != lower_word[i]) return false;
    }
    return true;
}

// Digits, an optional point and digits, and an optional exponent; at least one digit before the exponent.
bool is_plain_decimal(std::string_view text) {
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
        // An exponent marker needs at least one digit after its optional sign: "1e" and "1e+" are
        // refused.
        if (exponent_digits == 0) return false;
    }
    return i == text.size();
}

}  // namespace

std::optional<double> parse_decimal_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    // The sign was stripped above, so "-Inf" gives negative infinity; a sign before nan is
    // dropped.
    if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_ascii_case(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
    if (!is_plain_decimal(text)) return std::nullopt;

    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports overflow and underflow alike; a minus right after the exponent marker
    // means underflow, so "1e-400" gives 0 and "1e400" gives infinity.
    if (error == std::errc::result_out_of_range) {
        // Too large or too small for a double: the nearest value is infinity or zero.
        const auto exponent_at = text.find_first_of("eE");
        const bool tiny = exponent_at != std::string_view::npos && exponent_at + 1 < text.size() &&
                          text[exponent_at + 1] == '-';
        return sign * (tiny ? 0.0 : std::numeric_limits<double>::infinity());
    }
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return sign * value;
}

std::optional<double> parse_tws_amount(std::string_view text) {
    const auto value = parse_decimal_number(text);
    // Failures, NaN and finite values below the largest double pass straight through; the rest is
    // kept only when written as an infinity word, so "inf" stays while "1e400" is refused.
    if (!value || std::isnan(*value) || std::abs(*value) < std::numeric_limits<double>::max()) return value;
    const std::string_view word = (text.front() == '+' || text.front() == '-') ? text.substr(1) : text;
    const bool is_infinity_word = !word.empty() && (word.front() == 'i' || word.front() == 'I');
    if (is_infinity_word) return value;
    return std::nullopt;
}

std::optional<std::int32_t> parse_order_id(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        // Stopping once past 2^31 keeps the int64 from overflowing on long digit runs, while 2^31
        // itself survives so that "-2147483648" can still pass the range check.
        if (value > std::int64_t{1} << 31) return std::nullopt;  // beyond any 32-bit magnitude
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::string unicode_upper(std::string_view text) {
    const std::string valid = replace_invalid_utf8(text);
    gchar* upper = g_utf8_strup(valid.data(), static_cast<gssize>(valid.size()));
    std::string result(upper);
    g_free(upper);
    return result;
}

std::string debug_quoted(std::string_view text) {
    const std::string valid = replace_invalid_utf8(text);
    std::string out = "\"";
    const char* at = valid.data();
    const char* const end = valid.data() + valid.size();
    while (at < end) {
        const gunichar c = g_utf8_get_char(at);
        const char* next = g_utf8_next_char(at);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: {
                const bool other_space = g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR && c != ' ';
                if (!g_unichar_isprint(c) || g_unichar_ismark(c) || other_space) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    out.append(at, next);
                }
            }
        }
        at = next;
    }
    out += '"';
    return out;
}

std::optional<double> tws_double(std::optional<double> value) {
    // NaN fails this comparison and is passed through.
    if (!value || *value >= std::numeric_limits<double>::max()) return std::nullopt;
    return value;
}

}  // namespace tallomir
