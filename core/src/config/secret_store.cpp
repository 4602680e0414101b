/*
 * Keeps entries in a map keyed by (service, user), with every member reached under one mutex. Each
 * entry operation first runs check_failure, so a failure switched on by fail_all or fail_user
 * makes the call throw before any entry is read or written. get_secret_if_unlocked reads through
 * get_secret and only then applies the lock flag, so a missing entry or a failure throws even
 * while locked.
 */
#include "config/secret_store.h"

namespace tallomir {

void InMemorySecretStore::set_secret(const std::string& service, const std::string& user,
                                     const std::string& secret) {
    std::lock_guard lock(mutex_);
    // Checked before the write, so a failing user's entry keeps its old secret.
    check_failure(user);
    entries_[{service, user}] = secret;
}

std::string InMemorySecretStore::get_secret(const std::string& service, const std::string& user) {
    std::lock_guard lock(mutex_);
    check_failure(user);
    auto found = entries_.find({service, user});
    if (found == entries_.end()) throw SecretStoreError(kNoEntryText);
    return found->second;
}

std::optional<std::string> InMemorySecretStore::get_secret_if_unlocked(const std::string& service,
                                                                    const std::string& user) {
    // The qualified call skips virtual dispatch. The mutex is not recursive, so it is taken only
    // after get_secret has released it.
    std::string secret = InMemorySecretStore::get_secret(service, user);
    std::lock_guard lock(mutex_);
    if (locked_) return std::nullopt;
    return secret;
}

void InMemorySecretStore::set_locked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
}

void InMemorySecretStore::fail_user(const std::string& user, const std::string& description) {
    std::lock_guard lock(mutex_);
    user_failures_[user] = description;
}

void InMemorySecretStore::fail_all(const std::string& description) {
    std::lock_guard lock(mutex_);
    all_failure_ = description;
}

void InMemorySecretStore::clear_failures() {
    std::lock_guard lock(mutex_);
    user_failures_.clear();
    all_failure_.reset();
}

std::size_t InMemorySecretStore::entry_count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void InMemorySecretStore::check_failure(const std::string& user) const {
    // A fail_all description wins over a per-user one; the caller already holds mutex_.
    if (all_failure_) throw SecretStoreError(*all_failure_);
    auto found = user_failures_.find(user);
    if (found != user_failures_.end()) throw SecretStoreError(found->second);
}

}  // namespace tallomir
