#include "util/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tallomir {

namespace {

// Lays out the shortest digits of a finite value. Plain decimals are used while the decimal exponent
// (of the first digit) lies in [min_plain_exponent, 16); otherwise "d.ddde-7" with no "+" in the exponent.
std::string layout_shortest(double value, int min_plain_exponent) {
    char buffer[64];
    // Scientific form gives the shortest round-trip digits and the exponent in one go: "-1.2345e+16".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));

    std::string out;
    std::size_t pos = 0;
    if (text[pos] == '-') {
        out.push_back('-');
        ++pos;
    }
    const std::size_t e_pos = text.find('e');
    std::string digits;
    for (std::size_t i = pos; i < e_pos; ++i) {
        if (text[i] != '.') digits.push_back(text[i]);
    }
    const int exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());

    if (value == 0.0) {
        out += "0.0";
        return out;
    }
    if (exponent >= min_plain_exponent && exponent < 16) {
        const int point = exponent + 1;  // digits before the decimal point
        const int count = static_cast<int>(digits.size());
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point < count) {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(point), std::string::npos);
        } else {
            out += digits;
            out.append(static_cast<std::size_t>(point - count), '0');
            out += ".0";
        }
        return out;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out += std::to_string(exponent);
    return out;
}

}  // namespace

std::string json_float_text(double value) {
    if (!std::isfinite(value)) return "null";
    return layout_shortest(value, -5);
}

void append_json_float(std::string& out, double value) { out += json_float_text(value); }

std::string debug_float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return layout_shortest(value, -4);
}

}  // namespace tallomir
