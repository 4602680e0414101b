#include "config/libsecret_store.h"

#include "util/utf8.h"

#include <libsecret/secret.h>

#include <string>

namespace tallomir {

namespace {

const SecretSchema* credential_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "io.tallomir.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// A GError as the store's description. Faults of D-Bus and its transport mean the store is out of reach;
// anything else is the store refusing the operation.
[[noreturn]] void throw_store_error(GError* error) {
    std::string message = error->message ? error->message : "unknown error";
    bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR;
    g_error_free(error);
    if (unreachable) throw SecretStoreError("Couldn't access platform secure storage: " + message);
    throw SecretStoreError("Platform secure storage failure: " + message);
}

}  // namespace

void LibsecretStore::set_secret(const std::string& service, const std::string& user, const std::string& secret) {
    std::string label = service + " " + user;
    // The binary call keeps the text exactly, embedded NULs included.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                      &error, "service", service.c_str(), "username", user.c_str(), nullptr);
    secret_value_unref(value);
    if (error) throw_store_error(error);
}

std::string LibsecretStore::get_secret(const std::string& service, const std::string& user) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "service",
                                                            service.c_str(), "username", user.c_str(), nullptr);
    if (error) throw_store_error(error);
    if (!value) throw SecretStoreError(kNoEntryText);
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::string secret(data, length);
    secret_value_unref(value);
    if (!is_valid_utf8(secret)) throw SecretStoreError("Data is not UTF-8 encoded");
    return secret;
}

}  // namespace tallomir
