#pragma once
// Where config.toml lives, and loading and writing it. Every failure is a CoreError::Config.

#include "config/config.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tallomir {

// <settings folder>/config.toml. The settings folder is $APPDATA/tallomir when APPDATA is set, else
// $XDG_CONFIG_HOME/tallomir, else ~/.config/tallomir. Nothing is created or checked.
// Throws "Cannot determine APPDATA directory" when none of them is usable.
std::filesystem::path config_path();

// Reads and parses the file. Throws "Config file not found: {path}. Copy config.example.toml to {path}",
// "Failed to read {path}: {error}" (bad UTF-8 included) or "Failed to parse {path}: {error}".
Config load_config(const std::filesystem::path& path);

// Writes `config` to `path`, or to config_path() when `path` is absent or empty, creating the folder.
// The new text goes to a temporary file in the same folder that then replaces the old file, so a failed
// write leaves the old file as it was. Writers are serialised. `username` and `password` are not written
// (see move_credentials_to_store for the one exception). Throws "Failed to create config directory {}: {}",
// "Failed to serialize config: {}" or "Failed to write {}: {}".
void write_config(const Config& config, const std::optional<std::string>& path = std::nullopt);

}  // namespace tallomir
