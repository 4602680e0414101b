#pragma once
// Small text forms the commands share: the upper-cased symbol used for snapshot lookups, the plain number
// form of diagnostic lines and error texts, and a JSON string result.

#include <string>
#include <string_view>

namespace tallomir::commands {

// The full Unicode upper-case mapping, the same under every locale (one character may become several: "ß"
// gives "SS"; "i" gives "I" under Turkish too). Invalid UTF-8 is replaced by U+FFFD first.
std::string upper_symbol(std::string_view text);

// A number in plain decimal form, the shortest that reads back the same: 150, 0.5, 0.0000001; NaN, inf.
std::string plain_number_text(double value);

// `text` as a JSON string literal.
std::string json_string(std::string_view text);

}  // namespace tallomir::commands
