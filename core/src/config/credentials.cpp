#include "config/credentials.h"

#include "config/config_file.h"
#include "error.h"

#include <mutex>
#include <utility>

namespace tallomir {

namespace {

// One lock around every read and write of the store's login, so that two saves cannot leave the user name
// of one and the password of the other, and a load never sees half a save. It may be held across a prompt
// of the store, so code that must not wait on one (a theme write) never takes it.
std::mutex& credentials_mutex() {
    static std::mutex mutex;
    return mutex;
}

// A login found in config.toml at start-up that the store does not hold yet: it exists only in that file.
struct FileLogin {
    std::filesystem::path file;
    Credentials credentials;
    std::shared_ptr<SecretStore> store;
    bool move_tried = false;
};

// Guards file_login() only; never held across a call to the store.
std::mutex& file_login_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<FileLogin>& file_login() {
    static std::optional<FileLogin> login;
    return login;
}

void forget_file_login() {
    std::lock_guard lock(file_login_mutex());
    file_login().reset();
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
    forget_file_login();
}

Credentials load_credentials(SecretStore& store) {
    // A login still waiting in config.toml is newer than any the store holds (a save replaces it), and
    // using it never waits on the store's lock, which a move may hold across a prompt.
    {
        std::lock_guard file_lock(file_login_mutex());
        if (file_login()) return file_login()->credentials;
    }
    std::lock_guard lock(credentials_mutex());
    Credentials credentials;
    credentials.username = load_entry(store, "username");
    credentials.password = load_entry(store, "password");
    return credentials;
}

UsernameWithoutPrompt username_without_prompt(SecretStore& store) {
    {
        std::lock_guard file_lock(file_login_mutex());
        if (file_login()) return {file_login()->credentials.username, false};
    }
    // As with load_credentials, the name is shown only when the store gives both entries: a name without
    // its password is no login to offer.
    try {
        std::optional<std::string> stored = store.get_secret_if_unlocked(kCredentialService, "username");
        if (!stored) return {"", true};
        if (!store.get_secret_if_unlocked(kCredentialService, "password")) return {"", true};
        return {std::move(*stored), false};
    } catch (const SecretStoreError&) {
        return {};
    }
}

namespace {

// The entry `user` a save leaves as it is when given empty: the one of the login waiting in config.toml,
// else the stored one. Called under the credential lock.
std::optional<std::string> kept_entry(SecretStore& store, const char* user, std::string Credentials::*field,
                                      const std::string& given) {
    if (!given.empty()) return given;
    {
        std::lock_guard file_lock(file_login_mutex());
        if (file_login()) return file_login()->credentials.*field;
    }
    try {
        return store.get_secret(kCredentialService, user);
    } catch (const SecretStoreError&) {
        return std::nullopt;
    }
}

}  // namespace

void save_login(SecretStore& store, const std::string& username, const std::string& password) {
    std::unique_lock lock(credentials_mutex());
    const std::optional<std::string> kept = kept_entry(store, "password", &Credentials::password, password);
    store_entry(store, "username", kept_entry(store, "username", &Credentials::username, username).value_or(""));
    if (!kept) return;  // only the user name: an empty password never replaces a real one
    store_entry(store, "password", *kept);
    lock.unlock();
    forget_file_login();
}

bool take_file_login(Config& config, const std::string& path, std::shared_ptr<SecretStore> store) {
    auto username = std::exchange(config.broker.username, std::nullopt);
    auto password = std::exchange(config.broker.password, std::nullopt);
    if (!username || !password || username->empty() || password->empty()) return false;
    std::filesystem::path file = path;
    try {
        if (file.empty()) file = config_path();  // write_config falls back to it the same way
    } catch (const CoreError&) {
    }
    std::lock_guard lock(file_login_mutex());
    file_login() = FileLogin{comparable(file), {*username, *password}, std::move(store)};
    return true;
}

CredentialMove move_file_login() {
    std::optional<FileLogin> pending;
    {
        std::lock_guard lock(file_login_mutex());
        auto& login = file_login();
        if (!login || login->move_tried) return CredentialMove::NothingToMove;
        login->move_tried = true;
        pending = login;
    }
    std::lock_guard lock(credentials_mutex());
    {
        // A settings save may have stored a newer login while this one waited for the lock.
        std::lock_guard file_lock(file_login_mutex());
        if (!file_login() || file_login()->credentials != pending->credentials) return CredentialMove::NothingToMove;
    }
    if (!pending->store) return CredentialMove::StoreFailed;
    try {
        store_entry(*pending->store, "username", pending->credentials.username);
        store_entry(*pending->store, "password", pending->credentials.password);
    } catch (const CoreError&) {
        return CredentialMove::StoreFailed;
    }
    forget_file_login();
    return CredentialMove::Moved;
}

std::optional<Credentials> credentials_to_keep_in(const std::filesystem::path& target) {
    std::lock_guard lock(file_login_mutex());
    const auto& login = file_login();
    if (!login || login->file != comparable(target)) return std::nullopt;
    return login->credentials;
}

}  // namespace tallomir
