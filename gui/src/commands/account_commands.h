#pragma once
// The account and window commands switch_account, get_state and close_window (declared in
// commands/commands.h), and the payload that get_state answers with.

#include "model/app_state.h"

#include <optional>
#include <string>

namespace tallomir::commands {

// What the page reads when it loads: the connected flag, the current account and the whole snapshot.
struct StatePayload {
    bool connected = false;
    std::optional<std::string> account;  // the snapshot's current account id; none without a snapshot
    std::optional<AppState> state;       // none before the first connect
};

// {"connected":..,"account":..|null,"state":{..}|null}
std::string state_payload_json(const StatePayload& payload);

}  // namespace tallomir::commands
