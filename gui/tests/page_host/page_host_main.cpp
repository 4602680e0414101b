// tallomir-gui-page-host: the real page and the real native side (dispatcher, commands, GuiState) with the
// page API over a WebSocket on 127.0.0.1, for browser tests. The configuration comes from APPDATA as in the
// program; credentials live in an in-memory store. Serves until standard input closes.

#include "app.h"
#include "tallomir_context.h"
#include "dispatch.h"
#include "page_host.h"

#include "config/secret_store.h"
#include "diag.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    CLI::App cli("Serves the page of tallomir-gui over HTTP on 127.0.0.1 for tests", "tallomir-gui-page-host");
    std::uint16_t port = 0;
    cli.add_option("--port", port, "Port to listen on (0: any free port)");
    CLI11_PARSE(cli, argc, argv);
    tallomir::ignore_sigpipe();

    auto store = std::make_shared<tallomir::InMemorySecretStore>();
    tallomir::shell::AppHandle app;
    tallomir::setup_app(app, tallomir::load_startup_config(store), store);
    if (auto gui = app.state<tallomir::GuiState>()) tallomir::start_credential_move(gui, app);
    app.core()->set_handler(tallomir::dispatch_command);

    tallomir::test::PageHost host(tallomir::build_app_context(), app.core(), port);
    std::cout << "listening on " << host.url() << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
    }
    if (auto gui = app.state<tallomir::GuiState>()) tallomir::shut_down(*gui);
    std::cout.flush();
    std::quick_exit(0);
}
