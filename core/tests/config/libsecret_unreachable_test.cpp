// Without a reachable Secret Service the store's error reaches the caller; nothing falls back to a file.

#include "config/credentials.h"
#include "config/libsecret_store.h"
#include "error.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace tallomir {
namespace {

TEST(LibsecretUnreachableTest, StoreErrorReachesTheCaller) {
    test::ScratchDir dir;
    test::EnvOverride env;
    // The session bus address names a socket path inside the empty scratch folder, so no bus
    // answers.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    env.set("DISPLAY", std::nullopt);
    env.set("HOME", dir.path().string());
    LibsecretStore store;
    // Both a save and a load must fail at the username step with the storage-access text, and
    // neither text may carry the password.
    for (auto [operation, prefix] :
         {std::pair<std::function<void()>, std::string>{[&] { save_credentials(store, "trader", "hunter2"); },
                                                        "config error: Failed to save username to keyring: "},
          {[&] { load_credentials(store); }, "config error: Failed to load username from keyring: "}}) {
        try {
            operation();
            ADD_FAILURE() << "the store answered without a bus";
        } catch (const CoreError& e) {
            EXPECT_THAT(e.fmt(), ::testing::StartsWith(prefix + "Couldn't access platform secure storage: "));
            EXPECT_THAT(e.fmt(), ::testing::Not(::testing::HasSubstr("hunter2")));
        }
    }
    // HOME points at the scratch folder, so any file written there in place of the keyring would
    // make it non-empty.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace tallomir
