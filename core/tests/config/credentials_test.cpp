/*
 * Exercises save_credentials and load_credentials against InMemorySecretStore. It checks round
 * trips of texts as given, replacement on a second save, and the Config-kind error text of each
 * failing step. A save writes the username entry and then the password entry under service
 * "tallomir", and a load reads them in the same order, so the first failing step names itself in
 * the error. The last two tests run saves, loads and save_login from several threads. They check
 * that no reader or writer ever pairs one login's username with another's password.
 */
#include "config/credentials.h"
#include "error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace tallomir {
namespace {

// Runs the operation and returns the text of a thrown CoreError after checking it is of Config
// kind. It returns "" when nothing is thrown, so an expected error that never comes shows up as an
// empty string in the comparison. Other exceptions pass through and fail the test.
std::string error_of(auto operation) {
    try {
        operation();
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreError::Kind::Config);
        return e.fmt();
    }
    return "";
}

TEST(CredentialsTest, LoadBeforeAnySaveNamesTheMissingEntry) {
    InMemorySecretStore store;
    // Nothing is stored yet, and the username is read first, so it is the entry the error names.
    EXPECT_EQ(error_of([&] { load_credentials(store); }),
              "config error: Failed to load username from keyring: No matching entry found in secure storage");
}

TEST(CredentialsTest, SaveThenLoadGivesTheTextsUnchanged) {
    InMemorySecretStore store;
    // Padding spaces, a quote, a backslash and a two-byte UTF-8 character check that nothing is
    // trimmed or escaped on the way in or out.
    save_credentials(store, "  trader  ", " p\"w\\ \xc3\xa9 ");
    EXPECT_EQ(load_credentials(store), (Credentials{"  trader  ", " p\"w\\ \xc3\xa9 "}));
    EXPECT_EQ(store.get_secret("tallomir", "username"), "  trader  ");
}

TEST(CredentialsTest, SecondSaveReplacesBothEntries) {
    InMemorySecretStore store;
    save_credentials(store, "first", "one");
    save_credentials(store, "second", "two");
    EXPECT_EQ(load_credentials(store), (Credentials{"second", "two"}));
    // Two entries, not four: each save overwrites the same two keys.
    EXPECT_EQ(store.entry_count(), 2u);
}

TEST(CredentialsTest, MissingPasswordFailsTheLoad) {
    InMemorySecretStore store;
    // Only half a login is stored, and the load fails on the password instead of returning a login
    // without one.
    store.set_secret("tallomir", "username", "trader");
    EXPECT_EQ(error_of([&] { load_credentials(store); }),
              "config error: Failed to load password from keyring: No matching entry found in secure storage");
}

TEST(CredentialsTest, StoreFailuresAreReportedPerStepWithoutSecrets) {
    const std::string refused = "Platform secure storage failure: access denied";
    struct Case {
        const char* failing_user;
        std::string save_error;
        Credentials stored_after_save;  // the old login was ("old-user", "old-pass")
        std::string load_error;
    };
    const Case cases[] = {
        {"username", "config error: Failed to save username to keyring: " + refused, {"old-user", "old-pass"},
         "config error: Failed to load username from keyring: " + refused},
        // The second step failing keeps the new user name: nothing is rolled back.
        {"password", "config error: Failed to save password to keyring: " + refused, {"new-user", "old-pass"},
         "config error: Failed to load password from keyring: " + refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing_user);
        InMemorySecretStore store;
        save_credentials(store, "old-user", "old-pass");
        store.fail_user(c.failing_user, refused);
        // With the username step failing, the password is not written either: the save stops at
        // its first failed step.
        std::string save_error = error_of([&] { save_credentials(store, "new-user", "new-pass"); });
        EXPECT_EQ(save_error, c.save_error);
        EXPECT_EQ(error_of([&] { load_credentials(store); }), c.load_error);
        // Lifting the failures shows what the failed save actually left in the store.
        store.clear_failures();
        EXPECT_EQ(load_credentials(store), c.stored_after_save);
        EXPECT_THAT(save_error, ::testing::Not(::testing::HasSubstr("new-pass")));
    }
}

// Saves and loads from many threads never mix the user name of one login with the password of another.
TEST(CredentialsTest, SavesAndLoadsDoNotInterleave) {
    InMemorySecretStore store;
    // A stored login from the start keeps readers from hitting the missing-entry error, which
    // would throw inside a thread.
    save_credentials(store, "user-0", "pass-0");
    std::atomic<bool> mixed{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 500; ++round) {
                // Writer i saves round r as the number i*1000+r. For example i=2, r=7 gives
                // "user-2007" and "pass-2007", so a matching pair shares its suffix.
                std::string n = std::to_string(i * 1000 + round);
                save_credentials(store, "user-" + n, "pass-" + n);
            }
        });
        threads.emplace_back([&] {
            for (int round = 0; round < 500; ++round) {
                Credentials login = load_credentials(store);
                // Both prefixes "user-" and "pass-" are five characters, so substr(5) leaves just
                // the numbers to compare.
                if (login.username.substr(5) != login.password.substr(5)) mixed = true;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(mixed);
}

// A settings save that keeps the stored password reads it and writes it back: under the one credential lock,
// so a save of a new login in between is never undone by the older password.
TEST(CredentialsTest, KeepingThePasswordNeverRestoresAnOlderOne) {
    // Records every password written, in write order, as an int. Its own mutex guards the vector
    // because the keeper thread and the main thread both write.
    struct RecordingStore : InMemorySecretStore {
        void set_secret(const std::string& service, const std::string& user, const std::string& secret) override {
            InMemorySecretStore::set_secret(service, user, secret);
            std::lock_guard lock(mutex);
            if (user == "password") passwords.push_back(std::stoi(secret));
        }
        std::mutex mutex;
        std::vector<int> passwords;
    } store;
    save_credentials(store, "user", "0");
    std::thread keeper([&] {
        for (int round = 0; round < 2000; ++round) save_login(store, "user", "");
    });
    for (int n = 1; n <= 2000; ++n) save_credentials(store, "user", std::to_string(n));
    keeper.join();
    // A write-back of an older password would show as a drop, for example 6 followed by 5, and
    // break the ordering.
    EXPECT_TRUE(std::is_sorted(store.passwords.begin(), store.passwords.end()));
    // Write-backs by the keeper after the last save rewrite 2000, so the newest password stays
    // last.
    EXPECT_EQ(store.passwords.back(), 2000);
}

}  // namespace
}  // namespace tallomir
