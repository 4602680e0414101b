#pragma once
// A JSON string result, the text form the commands share. (The plain number form is in util/float_format.h.)

#include <string>
#include <string_view>

namespace tallomir::commands {

// `text` as a JSON string literal.
std::string json_string(std::string_view text);

}  // namespace tallomir::commands
