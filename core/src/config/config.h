#pragma once
// The configuration model of config.toml: the broker to use, the account, display settings, hotkeys, theme.
// Records are plain values; a Config is copied whole wherever it is handed on.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallomir {

enum class BrokerType { Dxtrade, Ibkr };

// "dxtrade" or "ibkr", as written in config.toml.
const char* broker_type_name(BrokerType type);

struct BrokerConfig {
    BrokerType broker_type = BrokerType::Dxtrade;
    std::string base_url;
    std::optional<std::string> gateway_address;  // TWS / IB Gateway "host:port"
    std::optional<std::int32_t> client_id;       // TWS API client id
    // Read from older files only, so that start-up can move them to the credential store; never written.
    std::optional<std::string> username;
    std::optional<std::string> password;

    bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
    std::optional<std::string> id;
    bool allow_live = false;

    bool operator==(const AccountConfig&) const = default;
};

struct TuiConfig {
    std::uint64_t refresh_ms = 100;
    std::optional<std::string> debug_log;

    bool operator==(const TuiConfig&) const = default;
};

struct HotkeyBinding {
    std::string key;     // key chord as the page writes it, e.g. "Shift+C"
    std::string action;  // e.g. "limit_buy", "close_half"
    std::optional<double> quantity;
    std::optional<double> price_offset;

    bool operator==(const HotkeyBinding&) const = default;
};

// The six bindings used when config.toml has no `hotkeys` key.
std::vector<HotkeyBinding> default_hotkeys();

struct Config {
    BrokerConfig broker;
    AccountConfig account;
    TuiConfig tui;
    std::vector<HotkeyBinding> hotkeys = default_hotkeys();
    std::optional<std::string> theme;

    bool operator==(const Config&) const = default;
};

}  // namespace tallomir
