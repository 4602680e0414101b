#pragma once
// Shortest round-trip text of a 64-bit float, always with a fraction or an exponent.
//
// std::to_chars gives the shortest digits; the layout is ours because the JSON and debug forms differ from
// every printf style: 100.0, 0.25, 0.00001, 1e-7, 1.5e16, 1e21, -0.0, 5e-324.

#include <cstddef>
#include <string>

namespace tallomir {

// JSON form: plain decimals for magnitudes in [1e-5, 1e16) and zero, otherwise "1.5e-7" / "1e16"
// (no "+" in the exponent). Non-finite values give "null".
std::string json_float_text(double value);

// The longest text either form gives ("-2.2250738585072014e-308" is 24 bytes), with some to spare.
inline constexpr std::size_t kMaxFloatText = 32;

// Writes json_float_text(value) at `out` (kMaxFloatText bytes of room) and gives the end of the text.
char* json_float_chars(double value, char* out);

// Debug form ("{:?}"): plain decimals for magnitudes in [1e-4, 1e16) and zero, otherwise the exponent
// form; NaN, inf and -inf for the non-finite values.
std::string debug_float_text(double value);

// Plain decimal form, the shortest that reads back the same, never an exponent: 150, 0.5, 0.0000001; NaN,
// inf and -inf. Used where a trader or a diagnostic line reads a quantity or price.
std::string plain_number_text(double value);

}  // namespace tallomir
