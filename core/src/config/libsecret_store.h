#pragma once
// The desktop's credential store: the Secret Service (gnome-keyring, KWallet...) through libsecret. Entries
// carry the attributes `service` and `username` and live in the default collection.

#include "config/secret_store.h"

namespace tallomir {

class LibsecretStore : public SecretStore {
public:
    void set_secret(const std::string& service, const std::string& user, const std::string& secret) override;
    std::string get_secret(const std::string& service, const std::string& user) override;
    std::optional<std::string> get_secret_if_unlocked(const std::string& service, const std::string& user) override;
};

}  // namespace tallomir
