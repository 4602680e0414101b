// tallomir-e2e-host: the real native side of tallomir (dispatcher, commands, state forwarder, order log)
// behind the shell's test transport, with a temporary settings folder, an in-memory credential store and
// the fake broker peers started in this process (or addresses of peers running elsewhere).
//
// On start it prints one JSON line: {"ready": true, "page_url": ..., "base_url": ..., "gateway": ...,
// "settings": ...}; after that standard input and output carry the control channel (control.h). The end
// of standard input, or the op "quit", shuts everything down.

#include "app.h"
#include "tallomir_context.h"
#include "broker_connector.h"
#include "commands/connection.h"
#include "config/secret_store.h"
#include "control.h"
#include "diag.h"
#include "dispatch.h"
#include "host_options.h"
#include "page_host.h"
#include "shell/app_core.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

namespace {

using namespace tallomir;
using nlohmann::json;

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    const e2e::HostOptions options = e2e::parse_host_options(argc, argv);
    ignore_sigpipe();

    // The settings folder comes from APPDATA, read by config_path() when it is needed.
    const std::filesystem::path settings = std::filesystem::absolute(options.settings);
    ::setenv("APPDATA", settings.c_str(), 1);
    const std::filesystem::path folder = settings / "tallomir";
    std::filesystem::create_directories(folder);

    // The peers: in this process unless an address was given.
    std::unique_ptr<e2e::DxPeer> dxtrade;
    std::unique_ptr<e2e::TwsPeer> tws;
    if (options.broker == "dxtrade" && !options.base_url) {
        dxtrade = std::make_unique<e2e::DxPeer>(e2e::DxPeerOptions{
            options.tls, options.live_accounts, std::chrono::milliseconds(options.quote_ms)});
    }
    if (options.broker == "ibkr" && !options.gateway_address) {
        tws = std::make_unique<e2e::TwsPeer>();
    }
    const std::string base_url = dxtrade ? dxtrade->base_url() : options.base_url.value_or("");
    const std::string gateway = tws ? tws->address() : options.gateway_address.value_or("");
    if (!options.no_config) write_file(folder / "config.toml", e2e::config_text(options, base_url, gateway));

    auto secrets = std::make_shared<InMemorySecretStore>();
    if (!options.no_credentials) {
        secrets->set_secret("tallomir", "username", options.username);
        secrets->set_secret("tallomir", "password", options.password);
    }

    // The native side as start-up builds it, with the real commands. Only the broker connector of
    // `connect` is the host's: the real connects, given the fake's CA and short waits.
    auto functions = std::make_shared<commands::CommandFunctions>();
    std::optional<std::string> ca;
    if (dxtrade && options.tls) ca = dxtrade->ca_pem();
    commands::ConnectOptions connect_options;
    std::optional<std::chrono::milliseconds> position_poll;
    if (options.position_poll_ms) position_poll = std::chrono::milliseconds(*options.position_poll_ms);
    connect_options.connect_broker = e2e::test_broker_connector(secrets, ca, options.fast, position_poll);
    functions->connect = [connect_options](const commands::CommandContext& ctx) {
        return commands::connect_with(ctx, connect_options);
    };
    auto core = std::make_shared<shell::AppCore>();
    core->set_handler([functions = std::shared_ptr<const commands::CommandFunctions>(functions)](
                          shell::InvokeMessage&& message) { return dispatch_command_with(functions, std::move(message)); });
    setup_app(shell::AppHandle(core), load_startup_config(secrets), secrets);

    auto page = std::make_unique<test::PageHost>(build_app_context(), core);
    std::cout << json{{"ready", true},
                      {"page_url", page->url()},
                      {"base_url", base_url},
                      {"gateway", gateway},
                      {"settings", settings.string()},
                      {"ca_pem", dxtrade ? dxtrade->ca_pem() : ""}}
                     .dump()
              << std::endl;

    e2e::serve_control({dxtrade.get(), tws.get(), folder / "orders.db"});

    // As the program does when its window closes: stop the forwarder, disconnect, let the logger finish.
    if (auto gui = shell::AppHandle(core).state<GuiState>()) shut_down(*gui);
    page.reset();
    tws.reset();
    dxtrade.reset();
    std::fflush(nullptr);
    // Worker threads may still sit in broker calls; end without running static destructors under them.
    std::quick_exit(0);
}
