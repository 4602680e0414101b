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

// Reads the user name, then the password. Throws CoreError::Config "Failed to load username from keyring: {}"
// / "Failed to load password from keyring: {}" ("No matching entry found in secure storage" when missing).
Credentials load_credentials(SecretStore& store);

enum class CredentialMove {
    NothingToMove,  // the file held no complete login (both present and non-empty)
    Moved,          // stored, and the file rewritten without them
    StoreFailed,    // the store refused: the file keeps them, and later rewrites of it keep them too
    RewriteFailed,  // stored, but the file could not be rewritten (it still holds them)
};

// Start-up: takes `username` and `password` out of `config` (they are absent afterwards in every case).
// When both were present and non-empty, stores them and then rewrites the file at `path` without them.
// When the store fails, the login is remembered for this process: every later write_config of the same
// file first retries the move and, if that fails again, keeps the login in the file, so nothing is lost.
CredentialMove move_credentials_to_store(Config& config, const std::string& path,
                                         const std::shared_ptr<SecretStore>& store);

// Used by write_config before it rewrites `target`: credentials of that file that are not in the store
// yet. Retries the move first; gives them only when it fails again (they must then stay in the file).
std::optional<Credentials> credentials_to_keep_in(const std::filesystem::path& target);

}  // namespace tallomir
