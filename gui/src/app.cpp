#include "app.h"

#include "app_context.h"
#include "config/config_file.h"
#include "config/credentials.h"
#include "dispatch.h"
#include "error.h"
#include "shell/application.h"
#include "stack_thread.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

namespace tallomir {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
    std::cerr << message << std::endl;
    std::fflush(nullptr);
    std::_Exit(101);
}

}  // namespace

std::optional<Config> load_startup_config(const std::shared_ptr<SecretStore>& store) {
    std::filesystem::path path;
    Config config;
    try {
        path = config_path();
        config = load_config(path);
    } catch (const CoreError&) {
        return std::nullopt;  // the user learns of it on connecting
    }
    move_credentials_to_store(config, path.string(), store);  // outcome is silent either way
    return config;
}

void setup_app(const shell::AppHandle& app, std::optional<Config> config, std::shared_ptr<SecretStore> store) {
    app.manage(std::make_shared<GuiState>(std::move(config), std::move(store)));
}

void shut_down(GuiState& gui, const ShutdownTimings& timings) {
    gui.stop_requested.set(true);
    gui.connected.set(false);
    if (auto broker = gui.broker.take()) {
        auto done = spawn_blocking([broker] { broker->disconnect(); });
        done.wait_for(timings.broker_disconnect);
    }
    std::optional<OrderLogSender> sender = gui.order_log_tx.take();
    if (sender) {
        auto written = std::make_shared<std::promise<void>>();
        auto finished = written->get_future();
        // A logger that has already ended, or that drops the message, leaves the future ready at once.
        if (sender->send(OrderLogStop{std::move(written)})) {
            sender.reset();
            finished.wait_for(timings.order_log_drain);
        }
    }
}

void run(std::shared_ptr<SecretStore> store) {
    auto config = std::make_shared<std::optional<Config>>(load_startup_config(store));

    shell::AppBuilder builder;
    builder.setup([config, store](const shell::AppHandle& app) { setup_app(app, std::move(*config), store); });
    builder.invoke_handler(dispatch_command);

    shell::AppContext context;
    try {
        context = call_on_thread_with_stack(kContextStackBytes, build_app_context);
    } catch (const std::system_error& error) {
        fatal(std::string("unable to create thread with 8MiB stack: ") + error.what());
    } catch (const std::exception& error) {
        fatal(std::string("creating the application context panicked: ") + error.what());
    } catch (...) {
        fatal("creating the application context panicked");
    }

    std::optional<shell::Application> app;
    try {
        app.emplace(builder.build(std::move(context)));
    } catch (const std::exception& error) {
        fatal(std::string("error while running the application: ") + error.what());
    }
    app->run();

    if (auto gui = app->handle().state<GuiState>()) shut_down(*gui);
    std::fflush(nullptr);
    // Worker threads may still sit in broker calls; end without running static destructors under them.
    std::quick_exit(0);
}

}  // namespace tallomir
