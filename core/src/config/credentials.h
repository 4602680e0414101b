#pragma once
// The broker login (user name and password) in the credential store: service "tallomir", entries
// "username" and "password". Also the one-time move of credentials found in an older config.toml.

#include "config/config.h"
#include "config/secret_store.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tallomir {

inline constexpr const char* kCredentialService = "tallomir";

struct Credentials {
    std::string username;
    std::string password;

    bool operator==(const Credentials&) const = default;
};

// Stores the user name, then the password. A failure of the second step leaves the new user name stored.
// Throws CoreError::Config "Failed to save username to keyring: {}" / "Failed to save password to keyring: {}".
void save_credentials(SecretStore& store, const std::string& username, const std::string& password);

// The login that config.toml still holds because the store does not hold it yet (see take_file_login),
// without calling the store; otherwise the store's user name, then its password. Throws CoreError::Config
// "Failed to load username from keyring: {}" / "Failed to load password from keyring: {}" ("No matching
// entry found in secure storage" when missing).
Credentials load_credentials(SecretStore& store);

// The user name known without waiting on the store: the login's that config.toml still holds, else the
// store's when the store gives it and the password without a prompt. `locked`: the store holds one it gives only after a
// prompt (an unlock). Empty when there is none or the store fails. Never takes the credential lock, which a
// move or a save may hold across a prompt.
struct UsernameWithoutPrompt {
    std::string username;
    bool locked = false;
};
UsernameWithoutPrompt username_without_prompt(SecretStore& store);

// Stores the login of a settings save as one step under the credential lock. An empty `password` keeps a
// password: the one of a login that start-up left in config.toml (the store refused it then), else the
// stored one; with neither, only the user name is stored. An empty `username` keeps the user name the same
// way (a dialog that could not read a locked store shows none). Once the store holds the login, a login left in
// the file is no longer kept there. Throws like save_credentials.
void save_login(SecretStore& store, const std::string& username, const std::string& password);

enum class CredentialMove {
    NothingToMove,  // no login is waiting in the file (none was found, or a settings save replaced it)
    Moved,          // stored: later rewrites of the file leave it out
    StoreFailed,    // the store refused: the file keeps it, and later rewrites of it keep it too
};

// Start-up, without a call to the store (which may prompt): takes `username` and `password` out of
// `config` (they are absent afterwards in every case). A complete login (both present and non-empty) is
// remembered as held by the file at `path` (empty: config_path()), so every write_config of that file keeps
// it until the store holds it. Returns whether there is one.
bool take_file_login(Config& config, const std::string& path, std::shared_ptr<SecretStore> store);

// Stores the login that take_file_login found, once; may wait on a prompt of the store, so it runs off the
// main thread. When Moved, the caller rewrites the file so that the login leaves it. After StoreFailed
// nothing retries it but a settings save (save_login).
CredentialMove move_file_login();

// Used by write_config before it rewrites `target`: the login of that file that the store does not hold,
// which must stay in the file. Never calls the store.
std::optional<Credentials> credentials_to_keep_in(const std::filesystem::path& target);

}  // namespace tallomir
