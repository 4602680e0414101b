#pragma once
// The credential store: text secrets kept by (service, user). The program hands the store in to the
// credential functions; the libsecret store serves the desktop, the in-memory one serves tests.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tallomir {

// The text every store gives for an entry that does not exist.
inline constexpr const char* kNoEntryText = "No matching entry found in secure storage";

// A failure of the store, carrying the store's own description (never a secret).
struct SecretStoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Creates the entry or replaces its secret. Throws SecretStoreError.
    virtual void set_secret(const std::string& service, const std::string& user, const std::string& secret) = 0;

    // The entry's secret; throws SecretStoreError(kNoEntryText) when there is no such entry.
    virtual std::string get_secret(const std::string& service, const std::string& user) = 0;

    // The entry's secret if the store gives it without asking the user; nullopt while the entry is locked
    // (get_secret would prompt to unlock it). Throws SecretStoreError(kNoEntryText) when there is no such
    // entry.
    virtual std::optional<std::string> get_secret_if_unlocked(const std::string& service, const std::string& user) = 0;
};

// A store that keeps its entries in memory, for tests. Failures can be switched on to stand for a store
// that refuses or cannot be reached.
class InMemorySecretStore : public SecretStore {
public:
    void set_secret(const std::string& service, const std::string& user, const std::string& secret) override;
    std::string get_secret(const std::string& service, const std::string& user) override;
    std::optional<std::string> get_secret_if_unlocked(const std::string& service, const std::string& user) override;

    // While locked, get_secret_if_unlocked gives nullopt for every entry; get_secret still reads (a prompt
    // that the user answered).
    void set_locked(bool locked);
    // Every later operation on entries of `user` fails with `description`.
    void fail_user(const std::string& user, const std::string& description);
    // Every later operation fails with `description`.
    void fail_all(const std::string& description);
    void clear_failures();

    std::size_t entry_count() const;

private:
    void check_failure(const std::string& user) const;

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::map<std::string, std::string> user_failures_;
    std::optional<std::string> all_failure_;
    bool locked_ = false;
};

}  // namespace tallomir
