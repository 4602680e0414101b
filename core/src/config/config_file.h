#pragma once
// Where config.toml lives, and loading and writing it. Every failure is a CoreError::Config.

#include "config/config.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tallomir {

// <settings folder>/config.toml. The settings folder is $APPDATA/tallomir when APPDATA is set, else
// $XDG_CONFIG_HOME/tallomir, else ~/.config/tallomir. A variable that is empty, not UTF-8 or not an
// absolute path counts as unset. Nothing is created or checked.
// Throws "Cannot determine APPDATA directory" when none of them is usable.
std::filesystem::path config_path();

// Reads and parses the file. Throws "Config file not found: {path}. Copy config.example.toml to {path}",
// "Failed to read {path}: {error}" (bad UTF-8 included) or "Failed to parse {path}: {error}".
Config load_config(const std::filesystem::path& path);

// What start-up found at the path of config.toml: a configuration, no file at all (both empty), or a file
// that exists but cannot be used, with the reason (the fault and its line and column; never the file's text).
struct LoadedConfig {
    std::optional<Config> config;
    std::optional<std::string> unreadable_reason;
};
LoadedConfig try_load_config(const std::filesystem::path& path);

// What a write did besides writing.
struct ConfigWrite {
    // The file it replaced could not be read; it was kept beside as `{file}.unreadable`.
    bool kept_unreadable = false;
};

// Writes `config` to `path`, or to config_path() when `path` is absent or empty, creating the folder.
// The new text goes to a temporary file in the same folder that then replaces the old file, so a failed
// write leaves the old file as it was. Writers are serialised. `username` and `password` are not written
// (see take_file_login for the one exception). A file that exists but cannot be read is first kept beside as
// `config.toml.unreadable` (replacing an older such copy), so the user's text is never lost to a save.
// Throws "Failed to create config directory {}: {}", "Failed to serialize config: {}",
// "Failed to keep {}: {}" or "Failed to write {}: {}".
ConfigWrite write_config(const Config& config, const std::optional<std::string>& path = std::nullopt);

// Removes temporary files that an interrupted write left in the folder of `config_file` (our own
// `.config.toml.XXXXXX` pattern only): they may hold a login that never reached the store.
void remove_stale_config_temp_files(const std::filesystem::path& config_file);

}  // namespace tallomir
