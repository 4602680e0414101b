#include "util/float_format.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tallomir {

namespace {

// Below 2^53 every whole number is a double and no shorter digit string reads back as it, so its own digits
// are the shortest round-trip ones; all of them lie in the plain range of both forms.
constexpr double kExactWholeLimit = 9007199254740992.0;

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Prices with a few decimals, without the general shortest-digits search: the fewest decimals k whose
// rounded digits r read back as the value (r and 10^k are exact doubles, so r / 10^k is the correctly
// rounded reading, as the parser's). While 10^k times the value's spacing stays below 1/8 and r below 2^50,
// no other digits of k decimals or fewer read back as it, so these are the shortest ones. Gives nullptr
// when that does not hold or the text would need the exponent form; `magnitude` is positive, finite and
// not whole.
char* layout_few_decimals(double magnitude, int min_plain_exponent, char* out) {
    const double spacing = std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) + 1) - magnitude;
    for (std::size_t k = 1; k < std::size(kPowersOfTen); ++k) {
        const double scale = kPowersOfTen[k];
        const double scaled = magnitude * scale;
        if (scale * spacing >= 0.125 || scaled >= 1125899906842624.0) return nullptr;
        const auto digits_value = static_cast<std::uint64_t>(scaled + 0.5);
        if (static_cast<double>(digits_value) / scale != magnitude) continue;

        char digits[24];
        const auto count = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, digits_value).ptr - digits);
        char* p = out;
        if (count > k) {
            const std::size_t whole = count - k;
            std::memcpy(p, digits, whole);
            p += whole;
            *p++ = '.';
            std::memcpy(p, digits + whole, k);
            return p + k;
        }
        const std::size_t zeros = k - count;  // after the point, before the first digit
        if (-static_cast<int>(zeros) - 1 < min_plain_exponent) return nullptr;
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', zeros);
        p += zeros;
        std::memcpy(p, digits, count);
        return p + count;
    }
    return nullptr;
}

// Lays out the shortest digits of a finite value at `out` (at least kMaxFloatText bytes) and gives the end.
// Plain decimals are used while the decimal exponent (of the first digit) lies in
// [min_plain_exponent, 16); otherwise "d.ddde-7" with no "+" in the exponent.
char* layout_shortest(double value, int min_plain_exponent, char* out) {
    char* p = out;
    if (std::signbit(value)) *p++ = '-';
    const double magnitude = std::fabs(value);
    // Quantities, whole prices and zero: the common case, without the shortest-digits search.
    if (magnitude < kExactWholeLimit) {
        const auto whole = static_cast<std::uint64_t>(magnitude);
        if (static_cast<double>(whole) == magnitude) {
            p = std::to_chars(p, out + kMaxFloatText, whole).ptr;
            std::memcpy(p, ".0", 2);
            return p + 2;
        }
        if (char* end = layout_few_decimals(magnitude, min_plain_exponent, p)) return end;
    }
    // Scientific form gives the shortest round-trip digits and the exponent in one go: "1.2345e+16".
    char text[32];
    const char* const text_end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific).ptr;
    char digits[24];
    int count = 0;
    const char* c = text;
    for (; *c != 'e'; ++c) {
        if (*c != '.') digits[count++] = *c;
    }
    ++c;
    const bool negative_exponent = *c == '-';
    if (*c == '-' || *c == '+') ++c;
    int exponent = 0;
    for (; c != text_end; ++c) exponent = exponent * 10 + (*c - '0');
    if (negative_exponent) exponent = -exponent;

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
        return p;
    }
    *p++ = digits[0];
    if (count > 1) {
        *p++ = '.';
        std::memcpy(p, digits + 1, static_cast<std::size_t>(count - 1));
        p += count - 1;
    }
    *p++ = 'e';
    return std::to_chars(p, out + kMaxFloatText, exponent).ptr;
}

}  // namespace

char* json_float_chars(double value, char* out) {
    if (!std::isfinite(value)) {
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    return layout_shortest(value, -5, out);
}

std::string json_float_text(double value) {
    char buffer[kMaxFloatText];
    return std::string(buffer, json_float_chars(value, buffer));
}

std::string debug_float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[kMaxFloatText];
    return std::string(buffer, layout_shortest(value, -4, buffer));
}

std::string plain_number_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Fixed notation without a precision gives the shortest digits that read back the same value.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
}

}  // namespace tallomir
