// The credential functions against a real Secret Service. Run only through run_with_secret_service.sh,
// which starts a private D-Bus session with its own unlocked gnome-keyring.

#include "config/credentials.h"
#include "config/libsecret_store.h"
#include "error.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

namespace tallomir {
namespace {

class LibsecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TALLOMIR_PRIVATE_KEYRING"))
            GTEST_SKIP() << "needs the private keyring of run_with_secret_service.sh; the user's is left alone";
    }
    LibsecretStore store;
};

// The tests share one keyring, so they run in this order within one test.
TEST_F(LibsecretStoreTest, CredentialsRoundTripThroughTheSecretService) {
    try {
        load_credentials(store);
        FAIL() << "a fresh keyring held credentials";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.fmt(), "config error: Failed to load username from keyring: No matching entry found in secure storage");
    }

    save_credentials(store, "  trader  ", " p\xc3\xa9 w ");
    EXPECT_EQ(load_credentials(store), (Credentials{"  trader  ", " p\xc3\xa9 w "}));

    save_credentials(store, "second", "two");
    EXPECT_EQ(load_credentials(store), (Credentials{"second", "two"}));

    // Entries are told apart by service and user name.
    store.set_secret("other-service", "username", "someone else");
    EXPECT_EQ(store.get_secret("tallomir", "username"), "second");
    EXPECT_EQ(store.get_secret("other-service", "username"), "someone else");
}

TEST_F(LibsecretStoreTest, SecretThatIsNotTextIsRefusedOnLoad) {
    store.set_secret("tallomir-binary", "password", std::string("a\xff\0b", 4));
    try {
        store.get_secret("tallomir-binary", "password");
        FAIL() << "binary secret read as text";
    } catch (const SecretStoreError& e) {
        EXPECT_STREQ(e.what(), "Data is not UTF-8 encoded");
    }
}

// Locks every collection of the keyring (the Secret Service locks without a prompt).
void lock_the_keyring() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "no Secret Service");
    GList* collections = secret_service_get_collections(service);
    const gint locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
    ASSERT_GT(locked, 0) << (error ? error->message : "nothing locked");
}

// Last, as it leaves the keyring locked: a secret is read without a prompt only while the keyring is
// unlocked; once it is locked the read gives nothing rather than prompting (there is no display here for a
// prompt, so one would fail).
TEST_F(LibsecretStoreTest, ASecretIsReadWithoutAPromptOnlyWhileTheKeyringIsUnlocked) {
    store.set_secret(kCredentialService, "username", "trader");
    EXPECT_EQ(store.get_secret_if_unlocked(kCredentialService, "username"), "trader");
    EXPECT_EQ(username_without_prompt(store).username, "trader");
    try {
        store.get_secret_if_unlocked(kCredentialService, "nobody");
        FAIL() << "an entry that does not exist was read";
    } catch (const SecretStoreError& e) {
        EXPECT_STREQ(e.what(), kNoEntryText);
    }
    lock_the_keyring();
    if (HasFatalFailure()) return;
    EXPECT_EQ(store.get_secret_if_unlocked(kCredentialService, "username"), std::nullopt);
    const UsernameWithoutPrompt shown = username_without_prompt(store);
    EXPECT_EQ(shown.username, "");
    EXPECT_TRUE(shown.locked);
}

}  // namespace
}  // namespace tallomir
