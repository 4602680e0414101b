#pragma once
// connect_dxtrade: from the configuration to a live DXtrade connection.
//
// Logs in, opens the stream and lets it build the first snapshot, switches the session to the target
// account (the configured one, else the one the stream reports as current), waits for the back end to
// settle, reopens the stream when the current account was another one, applies the live-account guard
// and hands back the snapshot, the DxTradeClient and the event stream.

#include "broker.h"
#include "config/config.h"
#include "config/secret_store.h"
#include "dxtrade/stream_timings.h"

#include <memory>
#include <optional>
#include <string>

namespace tallomir {

struct DxConnectOptions {
    std::shared_ptr<SecretStore> secret_store;  // where the user name and password are kept
    // PEM certificates to trust instead of the built-in bundle (tests hand in the fake's CA).
    std::optional<std::string> trusted_ca_pem;
    DxTimings timings;
};

// Blocks for many seconds. Throws CoreError; every resource acquired so far is released on failure.
BrokerConnection connect_dxtrade(const Config& config, const DxConnectOptions& options);

// The live-account guard over the connected snapshot. `target` is the account orders will go to. Throws
// CoreError::LiveAccountGuard when no account is current or when the current account is not a paper
// account; CoreError::Http "the switch to account {target} was refused; ..." when the back end kept
// another account current.
void check_live_account_guard(const AppState& snapshot, const std::optional<std::string>& target);

// The part of the guard that holds also with allow_live: CoreError::Http "the switch to account {target} was
// refused; ..." when the snapshot has a current account other than the target.
void check_switched_to_target(const AppState& snapshot, const std::optional<std::string>& target);

}  // namespace tallomir
