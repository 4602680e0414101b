/*
 * Gives the name config.toml uses for each broker type, and the hotkeys a Config starts with when
 * config.toml has none.
 */
#include "config/config.h"

namespace tallomir {

const char* broker_type_name(BrokerType type) {
    // Any type but Ibkr gives "dxtrade".
    return type == BrokerType::Ibkr ? "ibkr" : "dxtrade";
}

std::vector<HotkeyBinding> default_hotkeys() {
    // Each entry is key, action, quantity, price offset; only the sells carry an offset.
    return {
        {"Shift+!", "limit_buy", 1.0, std::nullopt},
        {"Shift+@", "limit_buy", 2.0, std::nullopt},
        {"Alt+1", "limit_sell", 1.0, 0.05},
        {"Alt+2", "limit_sell", 2.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"Shift+X", "close_position", std::nullopt, std::nullopt},
    };
}

}  // namespace tallomir
