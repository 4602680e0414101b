#pragma once
// Helpers of the fake back end's built-in routes.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tallomir::fake {

std::string percent_decode(std::string_view text);
// "a=1; b=2" → {"a=1", "b=2"} (blanks around each pair removed).
std::vector<std::string> split_cookie_header(std::string_view header);
// A few instruments shaped as the DXtrade instrument JSON.
nlohmann::json default_instruments();

}  // namespace tallomir::fake
