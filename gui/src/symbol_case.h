#pragma once
// The upper-cased symbol used for snapshot lookups, shared by the commands and the close guard.

#include <string>
#include <string_view>

namespace tallomir {

// The full Unicode upper-case mapping, the same under every locale (one character may become several: "ß"
// gives "SS"; "i" gives "I" under Turkish too). Invalid UTF-8 is replaced by U+FFFD first.
std::string upper_symbol(std::string_view text);

}  // namespace tallomir
