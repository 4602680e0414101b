#include "app.h"

#include "tallomir_context.h"
#include "config/config_file.h"
#include "config/credentials.h"
#include "dispatch.h"
#include "error.h"
#include "order_log.h"
#include "payloads.h"
#include "shell/application.h"
#include "shell/main_thread.h"
#include "stack_thread.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>

namespace tallomir {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
    std::cerr << message << std::endl;
    std::fflush(nullptr);
    std::_Exit(101);
}

}  // namespace

StartupConfig load_startup_config(const std::shared_ptr<SecretStore>& store) {
    std::filesystem::path path;
    try {
        path = config_path();
    } catch (const CoreError&) {
        return {};  // the user learns of it on connecting
    }
    remove_stale_config_temp_files(path);
    LoadedConfig loaded = try_load_config(path);
    StartupConfig startup;
    startup.unreadable_reason = std::move(loaded.unreadable_reason);
    if (loaded.config) take_file_login(*loaded.config, path.string(), store);
    startup.config = std::move(loaded.config);
    return startup;
}

void setup_app(const shell::AppHandle& app, StartupConfig startup, std::shared_ptr<SecretStore> store) {
    auto gui = std::make_shared<GuiState>(std::move(startup.config), std::move(store));
    gui->config_unreadable.set(std::move(startup.unreadable_reason));
    app.manage(std::move(gui));
}

std::shared_future<CredentialMove> start_credential_move(const std::shared_ptr<GuiState>& gui,
                                                         const shell::AppHandle& app) {
    auto task = std::make_shared<std::packaged_task<CredentialMove()>>([gui, app] {
        const CredentialMove outcome = move_file_login();
        if (outcome == CredentialMove::StoreFailed) emit_status_message(app, kLoginLeftInFileText);
        if (outcome != CredentialMove::Moved) return outcome;
        // Written from the configuration as it is now, under its lock like any other save, so that a
        // theme changed meanwhile stays; a failed rewrite leaves the login in the file, now also stored.
        auto config = gui->config.lock();
        try {
            if (*config) write_config(**config);
        } catch (const CoreError&) {
        }
        return outcome;
    });
    std::shared_future<CredentialMove> done = task->get_future().share();
    try {
        std::thread([task] { (*task)(); }).detach();
    } catch (const std::system_error&) {
        // Without a thread the login simply stays in the file, as after a refusal.
        std::promise<CredentialMove> none;
        none.set_value(CredentialMove::NothingToMove);
        return none.get_future().share();
    }
    return done;
}

void shut_down(GuiState& gui, const ShutdownTimings& timings) {
    gui.stop_requested.set(true);
    gui.connected.set(false);
    if (auto broker = gui.broker.take()) {
        auto done = spawn_blocking([broker] { broker->disconnect(); });
        done.wait_for(timings.broker_disconnect);
    }
    if (std::optional<OrderLogSender> sender = gui.order_log_tx.take())
        stop_order_logger(std::move(*sender), timings.order_log_drain);
}

void run(std::shared_ptr<SecretStore> store) {
    auto startup = std::make_shared<StartupConfig>(load_startup_config(store));

    shell::AppBuilder builder;
    builder.setup([startup, store](const shell::AppHandle& app) {
        setup_app(app, std::move(*startup), store);
        // Posted to the main loop, so it starts once the window is there.
        shell::post_to_main([app] {
            if (auto gui = app.state<GuiState>()) start_credential_move(gui, app);
        });
    });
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
