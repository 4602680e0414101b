#pragma once
// Small text forms the commands share: the plain number form of diagnostic lines and error texts, and a
// JSON string result.

#include <string>
#include <string_view>

namespace tallomir::commands {

// A number in plain decimal form, the shortest that reads back the same: 150, 0.5, 0.0000001; NaN, inf.
std::string plain_number_text(double value);

// `text` as a JSON string literal.
std::string json_string(std::string_view text);

}  // namespace tallomir::commands
