// The credential functions against a real Secret Service. Run only through run_with_secret_service.sh,
// which starts a private D-Bus session with its own unlocked gnome-keyring.

#include "config/credentials.h"
#include "config/libsecret_store.h"
#include "error.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tallomir
