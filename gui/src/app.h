#pragma once
// The start-up road of tallomir-gui and what happens after its window has closed.

#include "config/config.h"
#include "config/secret_store.h"
#include "gui_state.h"
#include "shell/app_handle.h"

#include <chrono>
#include <memory>
#include <optional>

namespace tallomir {

// Loads config.toml and moves plain-text credentials found in it into `store`. Every failure is silent and
// gives no configuration; the configuration given never holds credentials.
std::optional<Config> load_startup_config(const std::shared_ptr<SecretStore>& store);

// The setup step: registers one GuiState (disconnected, with `config`) as the application's managed state.
// When one is registered already, that one stays.
void setup_app(const shell::AppHandle& app, std::optional<Config> config, std::shared_ptr<SecretStore> store);

// Bounds of the waits after the window has closed.
struct ShutdownTimings {
    std::chrono::milliseconds broker_disconnect{3000};
    std::chrono::milliseconds order_log_drain{5000};
};

// Stops the state forwarder (stop flag), disconnects the broker and lets the order logger write what is
// queued, waiting for each at most its bound.
void shut_down(GuiState& gui, const ShutdownTimings& timings = {});

// Loads the configuration, builds the application and runs it until its window closes; then shuts down and
// ends the process. Fatal start-up failures end it with exit code 101.
[[noreturn]] void run(std::shared_ptr<SecretStore> store);

}  // namespace tallomir
