#pragma once
// The command line of the end-to-end host and the config.toml it writes into its settings folder.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallomir::e2e {

struct HostOptions {
    std::filesystem::path settings;      // becomes APPDATA; config.toml and orders.db go to <settings>/tallomir
    std::string broker = "dxtrade";      // "dxtrade" or "ibkr"
    std::optional<std::string> account;  // [account] id
    bool allow_live = false;
    bool no_config = false;              // start without config.toml
    bool tls = false;                    // the fake DXtrade back end speaks HTTPS with a minted CA
    std::vector<std::string> live_accounts;  // DXtrade accounts that the fake reports as live
    // Addresses to use instead of the in-process fakes (a fake started elsewhere, or nothing listening).
    std::optional<std::string> base_url;
    std::optional<std::string> gateway_address;
    std::string username = "trader";     // what the credential store holds
    std::string password = "secret";
    bool no_credentials = false;         // an empty credential store
    int quote_ms = 200;                  // the fake stream's quote period
    // Short waits for the brokers (sync, settle, polls); false keeps every real value.
    bool fast = true;
    // The IBKR position poll's period instead of the host's own (a long one shows what comes out of turn).
    std::optional<int> position_poll_ms;
};

// Parses argv; prints help or an error and exits on a bad command line.
HostOptions parse_host_options(int argc, char** argv);

// The text of config.toml for these options and the peers' addresses.
std::string config_text(const HostOptions& options, const std::string& base_url, const std::string& gateway_address);

}  // namespace tallomir::e2e
