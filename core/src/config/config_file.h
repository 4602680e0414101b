#pragma once
// Where config.toml lives, and loading and writing it. Every failure is a CoreError::Config.

#include "config/config.h"

#include <filesystem>
#include <functional>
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
// The program's own settings file may hold a login: it is made owner-only first.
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
// write leaves the old file as it was; the file is owner-only (0600 when new). Writers are serialised.
// `username` and `password` are not written (see take_file_login for the one exception). A file that
// exists but cannot be read is first kept beside as a 0600 copy `config.toml.unreadable` (replacing an
// older such copy), so the user's text is never lost to a save.
// Throws "Failed to create config directory {}: {}", "Failed to serialize config: {}",
// "Failed to keep {}: {}" or "Failed to write {}: {}".
ConfigWrite write_config(const Config& config, const std::optional<std::string>& path = std::nullopt);

// What update_config wrote (none: nothing), and whether an unreadable file was kept beside.
struct ConfigUpdate {
    std::optional<Config> written;
    bool kept_unreadable = false;
};

// Given the configuration the file holds now (without a login; none when there is no file or it cannot be
// read), gives the one to write, or none to write nothing.
using ConfigChange = std::function<std::optional<Config>(std::optional<Config> current)>;

// Writes a change over what the file holds now rather than over a copy taken earlier: reads the file,
// applies `change` and writes its answer like write_config, the whole under the write lock, so that a
// save made meanwhile by another writer is kept. Throws like write_config.
ConfigUpdate update_config(const ConfigChange& change, const std::optional<std::string>& path = std::nullopt);

// Takes the group's and others' access away from an existing file (a symbolic link is followed); the
// owner's own permissions stay. False when there is no such file or its mode cannot be changed.
bool make_owner_only(const std::filesystem::path& file);

// Removes temporary files that an interrupted write left in the folder of `config_file` (our own
// `.config.toml.XXXXXX` pattern only): they may hold a login that never reached the store.
void remove_stale_config_temp_files(const std::filesystem::path& config_file);

}  // namespace tallomir
