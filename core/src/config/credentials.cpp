#include "config/credentials.h"

#include "config/config_file.h"
#include "error.h"

#include <mutex>

namespace tallomir {

namespace {

// One lock around every save and load, so that two saves cannot leave the user name of one and the
// password of the other, and a load never sees half a save.
std::mutex& credentials_mutex() {
    static std::mutex mutex;
    return mutex;
}

// A login found in config.toml at start-up that the store refused: it exists only in that file.
struct UnmovedLogin {
    std::filesystem::path file;
    Credentials credentials;
    std::shared_ptr<SecretStore> store;
};

std::mutex& unmoved_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<UnmovedLogin>& unmoved_login() {
    static std::optional<UnmovedLogin> login;
    return login;
}

std::filesystem::path comparable(const std::filesystem::path& path) {
    std::error_code ignored;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored);
    return canonical.empty() ? path.lexically_normal() : canonical;
}

void store_entry(SecretStore& store, const char* user, const std::string& secret) {
    try {
        store.set_secret(kCredentialService, user, secret);
    } catch (const SecretStoreError& e) {
        throw CoreError::config(std::string("Failed to save ") + user + " to keyring: " + e.what());
    }
}

std::string load_entry(SecretStore& store, const char* user) {
    try {
        return store.get_secret(kCredentialService, user);
    } catch (const SecretStoreError& e) {
        throw CoreError::config(std::string("Failed to load ") + user + " from keyring: " + e.what());
    }
}

}  // namespace

void save_credentials(SecretStore& store, const std::string& username, const std::string& password) {
    {
        std::lock_guard lock(credentials_mutex());
        store_entry(store, "username", username);
        store_entry(store, "password", password);
    }
    // The store now holds a whole login chosen later than the one left in the file.
    std::lock_guard lock(unmoved_mutex());
    unmoved_login().reset();
}

Credentials load_credentials(SecretStore& store) {
    std::lock_guard lock(credentials_mutex());
    Credentials credentials;
    credentials.username = load_entry(store, "username");
    credentials.password = load_entry(store, "password");
    return credentials;
}

CredentialMove move_credentials_to_store(Config& config, const std::string& path,
                                         const std::shared_ptr<SecretStore>& store) {
    auto username = std::exchange(config.broker.username, std::nullopt);
    auto password = std::exchange(config.broker.password, std::nullopt);
    if (!username || !password || username->empty() || password->empty()) return CredentialMove::NothingToMove;

    try {
        save_credentials(*store, *username, *password);
    } catch (const CoreError&) {
        std::filesystem::path file = path;
        try {
            if (file.empty()) file = config_path();  // write_config falls back to it the same way
        } catch (const CoreError&) {
        }
        std::lock_guard lock(unmoved_mutex());
        unmoved_login() = UnmovedLogin{comparable(file), {*username, *password}, store};
        return CredentialMove::StoreFailed;
    }
    try {
        write_config(config, path);
    } catch (const CoreError&) {
        return CredentialMove::RewriteFailed;
    }
    return CredentialMove::Moved;
}

std::optional<Credentials> credentials_to_keep_in(const std::filesystem::path& target) {
    std::optional<UnmovedLogin> pending;
    {
        std::lock_guard lock(unmoved_mutex());
        auto& login = unmoved_login();
        if (!login || login->file != comparable(target)) return std::nullopt;
        pending = login;
    }
    try {
        save_credentials(*pending->store, pending->credentials.username, pending->credentials.password);
        return std::nullopt;
    } catch (const CoreError&) {
        return pending->credentials;
    }
}

}  // namespace tallomir
