/*
 * Reads the end-to-end host's command line into HostOptions and writes the config.toml the program
 * starts from. parse_host_options exits the process on a bad command line or a help request, so
 * callers only ever get parsed options. config_text writes the broker, account and tui tables,
 * with every string value passed through quoted.
 */
#include "host_options.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <sstream>

namespace tallomir::e2e {

namespace {

// A TOML basic string (the values here are addresses and ids, but quote them properly all the same).
std::string quoted(const std::string& text) {
    // Only double quotes and backslashes get a leading backslash: a"b becomes "a\"b" and C:\x
    // becomes "C:\\x".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

HostOptions parse_host_options(int argc, char** argv) {
    HostOptions options;
    CLI::App app{"End-to-end host: the real native side of tallomir behind the test transport, with fake peers"};
    // The path is read as a string and turned into a filesystem::path after parsing.
    std::string settings;
    app.add_option("--settings", settings, "Settings folder (becomes APPDATA)")->required();
    // Any broker other than dxtrade or ibkr is rejected during parsing.
    app.add_option("--broker", options.broker, "dxtrade or ibkr")->check(CLI::IsMember({"dxtrade", "ibkr"}));
    app.add_option("--account", options.account, "The configured account id");
    app.add_flag("--allow-live", options.allow_live, "allow_live = true");
    app.add_flag("--no-config", options.no_config, "Write no config.toml");
    app.add_flag("--tls", options.tls, "The fake DXtrade back end speaks HTTPS");
    app.add_option("--live-account", options.live_accounts, "A DXtrade account the fake reports as live");
    app.add_option("--base-url", options.base_url, "DXtrade base URL instead of the in-process fake");
    app.add_option("--gateway", options.gateway_address, "TWS address instead of the in-process fake");
    app.add_option("--username", options.username, "User name in the credential store");
    app.add_option("--password", options.password, "Password in the credential store");
    app.add_flag("--no-credentials", options.no_credentials, "An empty credential store");
    app.add_option("--quote-ms", options.quote_ms, "Quote period of the fake stream (0: none)");
    app.add_option("--position-poll-ms", options.position_poll_ms, "Period of the IBKR position poll");
    bool real_timings = false;
    app.add_flag("--real-timings", real_timings, "Keep the brokers' real waits");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help as a parse error as well; app.exit prints the help or the error and
        // gives the exit code.
        std::exit(app.exit(error));
    }
    options.settings = settings;
    // Fast timings are the default; --real-timings is the only way to turn them off.
    options.fast = !real_timings;
    return options;
}

std::string config_text(const HostOptions& options, const std::string& base_url, const std::string& gateway_address) {
    std::ostringstream out;
    out << "[broker]\n";
    out << "broker_type = " << quoted(options.broker) << "\n";
    out << "base_url = " << quoted(base_url) << "\n";
    out << "gateway_address = " << quoted(gateway_address) << "\n";
    // The client id is always 7, whatever the options.
    out << "client_id = 7\n\n";
    out << "[account]\n";
    // Without --account the [account] table has no id key at all.
    if (options.account) out << "id = " << quoted(*options.account) << "\n";
    out << "allow_live = " << (options.allow_live ? "true" : "false") << "\n\n";
    out << "[tui]\nrefresh_ms = 100\n";
    // No `hotkeys` key: the six default bindings apply.
    return out.str();
}

}  // namespace tallomir::e2e
