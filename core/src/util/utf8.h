#pragma once
// UTF-8 checks shared by the JSON, configuration and diagnostic code.

#include <string>
#include <string_view>

namespace tallomir {

bool is_valid_utf8(std::string_view text);

// Every maximal invalid sequence becomes U+FFFD, as a lossy decoder does.
std::string replace_invalid_utf8(std::string_view text);

// Length of the valid UTF-8 sequence starting at text[pos], or 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

}  // namespace tallomir
