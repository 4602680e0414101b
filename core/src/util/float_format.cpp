#include "util/float_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tallomir {

namespace {

// Lays out the shortest digits of a finite value into `out` (at least 40 bytes) and gives the length.
// Plain decimals are used while the decimal exponent (of the first digit) lies in
// [min_plain_exponent, 16); otherwise "d.ddde-7" with no "+" in the exponent.
std::size_t layout_shortest(double value, int min_plain_exponent, char* out) {
    char* p = out;
    if (std::signbit(value)) *p++ = '-';
    if (value == 0.0) {
        std::memcpy(p, "0.0", 3);
        return static_cast<std::size_t>(p + 3 - out);
    }
    // Scientific form gives the shortest round-trip digits and the exponent in one go: "1.2345e+16".
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific);
    const char* e_pos = static_cast<const char*>(std::memchr(text, 'e', static_cast<std::size_t>(result.ptr - text)));
    char digits[24];
    int count = 0;
    for (const char* c = text; c != e_pos; ++c) {
        if (*c != '.') digits[count++] = *c;
    }
    int exponent = 0;
    std::from_chars(e_pos + (e_pos[1] == '+' ? 2 : 1), result.ptr, exponent);

    if (exponent >= min_plain_exponent && exponent < 16) {
        const int point = exponent + 1;  // digits before the decimal point
        if (point <= 0) {
            *p++ = '0';
            *p++ = '.';
            std::memset(p, '0', static_cast<std::size_t>(-point));
            p += -point;
            std::memcpy(p, digits, static_cast<std::size_t>(count));
            p += count;
        } else if (point < count) {
            std::memcpy(p, digits, static_cast<std::size_t>(point));
            p += point;
            *p++ = '.';
            std::memcpy(p, digits + point, static_cast<std::size_t>(count - point));
            p += count - point;
        } else {
            std::memcpy(p, digits, static_cast<std::size_t>(count));
            p += count;
            std::memset(p, '0', static_cast<std::size_t>(point - count));
            p += point - count;
            std::memcpy(p, ".0", 2);
            p += 2;
        }
        return static_cast<std::size_t>(p - out);
    }
    *p++ = digits[0];
    if (count > 1) {
        *p++ = '.';
        std::memcpy(p, digits + 1, static_cast<std::size_t>(count - 1));
        p += count - 1;
    }
    *p++ = 'e';
    p = std::to_chars(p, out + 40, exponent).ptr;
    return static_cast<std::size_t>(p - out);
}

}  // namespace

std::string json_float_text(double value) {
    std::string out;
    append_json_float(out, value);
    return out;
}

void append_json_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[40];
    out.append(buffer, layout_shortest(value, -5, buffer));
}

std::string debug_float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[40];
    return std::string(buffer, layout_shortest(value, -4, buffer));
}

}  // namespace tallomir
