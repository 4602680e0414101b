#pragma once
// search_symbol (declared in commands/commands.h): what a symbol typed in the order bar stands for, looked
// up in the snapshot's instruments first and at the broker only when the snapshot does not know it.

#include <map>
#include <optional>
#include <string>

namespace tallomir::commands {

// The answer of search_symbol.
struct SymbolInfo {
    std::string symbol;                        // empty when the source has none
    std::string description;                   // empty when the source has none
    std::optional<std::string> borrow_status;  // "ETB" or "HTB"; the key is left out when none

    bool operator==(const SymbolInfo&) const = default;
};

// {"symbol":..,"description":..[,"borrow_status":..]}
std::string symbol_info_json(const SymbolInfo& info);

// The borrow status in an instrument's additional fields: the first key containing "EASY_TO_BORROW" gives
// "ETB" when its value is exactly "true", else "HTB"; no such key (or no fields) gives none.
std::optional<std::string> borrow_status_of(const std::optional<std::map<std::string, std::string>>& fields);

}  // namespace tallomir::commands
