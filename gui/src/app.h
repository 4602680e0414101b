#pragma once
// The start-up road of tallomir-gui and what happens after its window has closed.

#include "config/config.h"
#include "config/credentials.h"
#include "config/secret_store.h"
#include "gui_state.h"
#include "shell/app_handle.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace tallomir {

// What start-up found: the configuration, or why an existing config.toml could not be used.
struct StartupConfig {
    StartupConfig() = default;
    StartupConfig(std::nullopt_t) {}
    StartupConfig(std::optional<Config> loaded) : config(std::move(loaded)) {}
    StartupConfig(Config loaded) : config(std::move(loaded)) {}

    std::optional<Config> config;
    std::optional<std::string> unreadable_reason;
};

// Removes temporary files left by an interrupted config write, then loads config.toml (made owner-only). A
// login found in it is taken out of the configuration and kept in the file until start_credential_move
// stores it; nothing here calls `store`, which may prompt. Every failure is silent here (connect tells of an
// unreadable file).
StartupConfig load_startup_config(const std::shared_ptr<SecretStore>& store);

// The setup step: registers one GuiState (disconnected, with the start-up configuration) as the
// application's managed state. When one is registered already, that one stays.
void setup_app(const shell::AppHandle& app, StartupConfig startup, std::shared_ptr<SecretStore> store);

// The status line after the store refused or cancelled the move: the login keeps working from the file.
inline constexpr const char* kLoginLeftInFileText =
    "The keyring did not store the login: it stays in config.toml";

// Moves a login that start-up found in config.toml into the credential store, on a thread of its own so
// that a prompt of the store never holds up the window; once the store holds it, config.toml is rewritten
// from the current configuration without it. When the store refuses, the page's status line says so. Does
// its work at most once per process; a refused or cancelled move is retried only by a settings save. Gives
// the thread's end (already ready when there was nothing to do).
std::shared_future<CredentialMove> start_credential_move(const std::shared_ptr<GuiState>& gui,
                                                         const shell::AppHandle& app);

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
