#pragma once
// The configuration commands get_config, save_config, save_theme and get_hotkeys (declared in
// commands/commands.h), and the pieces of them that are worth reading on their own.

#include "commands/config_payload.h"
#include "config/config.h"

#include <optional>
#include <string>
#include <vector>

namespace tallomir::commands {

// get_config's "username_note" while the store holds a user name it gives only after an unlock prompt: the
// dialog shows it in the empty user name box.
inline constexpr const char* kLockedUsernameNote = "kept in the locked keyring";

// The Config that save_config writes: the payload's broker and account settings, default display settings,
// and the hotkeys and theme of `base`, the configuration the save goes over (none: the default hotkeys and
// no theme).
Config config_from_payload(const ConfigPayload& payload, const std::optional<Config>& base);

// The dialog's view of a configuration (none: the empty dialog), without any credentials.
ConfigPayload payload_from_config(const std::optional<Config>& config);

// [{"key":..,"action":..,"quantity":..|null,"price_offset":..|null}, ...]
std::string hotkeys_json(const std::vector<HotkeyBinding>& hotkeys);

}  // namespace tallomir::commands
