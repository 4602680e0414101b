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

namespace {

std::string secret_text(SecretValue* value) {
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::string secret(data, length);
    secret_value_unref(value);
    if (!is_valid_utf8(secret)) throw SecretStoreError("Data is not UTF-8 encoded");
    return secret;
}

}  // namespace

std::string LibsecretStore::get_secret(const std::string& service, const std::string& user) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "service",
                                                            service.c_str(), "username", user.c_str(), nullptr);
    if (error) throw_store_error(error);
    if (!value) throw SecretStoreError(kNoEntryText);
    return secret_text(value);
}

std::optional<std::string> LibsecretStore::get_secret_if_unlocked(const std::string& service, const std::string& user) {
    GError* error = nullptr;
    // Without SECRET_SEARCH_UNLOCK the search never prompts: a locked item comes without its secret.
    GList* found = secret_password_search_sync(credential_schema(), SECRET_SEARCH_LOAD_SECRETS, nullptr, &error,
                                               "service", service.c_str(), "username", user.c_str(), nullptr);
    if (error) throw_store_error(error);
    if (found == nullptr) throw SecretStoreError(kNoEntryText);
    SecretValue* value = nullptr;
    if (SECRET_IS_ITEM(found->data)) {
        value = secret_item_get_secret(SECRET_ITEM(found->data));  // none while locked
    } else {
        // A store without locking (the file backend inside a sandbox) hands the secret over as asked.
        value = secret_retrievable_retrieve_secret_sync(SECRET_RETRIEVABLE(found->data), nullptr, &error);
    }
    g_list_free_full(found, g_object_unref);
    if (error) throw_store_error(error);
    if (value == nullptr) return std::nullopt;
    return secret_text(value);
}

}  // namespace tallomir
