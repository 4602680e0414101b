// The start-up move of a login found in config.toml into the credential store, and what later rewrites of
// the file do with a login that could not be moved.

#include "config/config_file.h"
#include "config/credentials.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tallomir {
namespace {

using test::read_file;
using test::ScratchDir;
using test::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

const char* kFileWithLogin = "[broker]\nbase_url = \"https://x\"\nusername = \"trader\"\npassword = \"pw 1\"\n";

struct CredentialMoveTest : ::testing::Test {
    ScratchDir dir;
    std::filesystem::path path = dir / "config.toml";
    std::shared_ptr<InMemorySecretStore> store = std::make_shared<InMemorySecretStore>();

    Config load_with(const std::string& text) {
        write_file(path, text);
        return load_config(path);
    }
};

TEST_F(CredentialMoveTest, LoginMovesToTheStoreAndTheFileIsRewrittenWithoutIt) {
    Config config = load_with(kFileWithLogin);
    EXPECT_EQ(move_credentials_to_store(config, path.string(), store), CredentialMove::Moved);
    EXPECT_FALSE(config.broker.username);
    EXPECT_FALSE(config.broker.password);
    EXPECT_EQ(load_credentials(*store), (Credentials{"trader", "pw 1"}));
    std::string text = read_file(path);
    EXPECT_THAT(text, Not(HasSubstr("trader")));
    EXPECT_THAT(text, HasSubstr("key = \"Shift+X\""));  // the whole configuration, defaults written out
    EXPECT_EQ(load_config(path), config);
}

TEST_F(CredentialMoveTest, IncompleteLoginIsDroppedFromMemoryOnlyAndTheFileIsLeftAlone) {
    for (const char* text : {"[broker]\nbase_url = \"https://x\"\nusername = \"trader\"\npassword = \"\"\n",
                             "[broker]\nbase_url = \"https://x\"\nusername = \"trader\"\n",
                             "[broker]\nbase_url = \"https://x\"\n"}) {
        SCOPED_TRACE(text);
        Config config = load_with(text);
        EXPECT_EQ(move_credentials_to_store(config, path.string(), store), CredentialMove::NothingToMove);
        EXPECT_FALSE(config.broker.username);
        EXPECT_FALSE(config.broker.password);
        EXPECT_EQ(read_file(path), text);
        EXPECT_EQ(store->entry_count(), 0u);
    }
}

TEST_F(CredentialMoveTest, FailedRewriteStillStoresTheLogin) {
    Config config = load_with(kFileWithLogin);
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);  // the file cannot be replaced
    EXPECT_EQ(move_credentials_to_store(config, path.string(), store), CredentialMove::RewriteFailed);
    EXPECT_EQ(load_credentials(*store), (Credentials{"trader", "pw 1"}));
}

// The store refused the login at start-up, so it exists only in the file: a later rewrite (a theme change)
// retries the move, keeps the login in the file while the store still refuses, and drops it once stored.
TEST_F(CredentialMoveTest, UnmovedLoginSurvivesLaterRewrites) {
    Config config = load_with(kFileWithLogin);
    store->fail_all("Couldn't access platform secure storage: no bus");
    EXPECT_EQ(move_credentials_to_store(config, path.string(), store), CredentialMove::StoreFailed);
    EXPECT_EQ(read_file(path), kFileWithLogin);
    EXPECT_FALSE(config.broker.password);

    config.theme = "terminal";
    write_config(config, path.string());
    Config reread = load_config(path);
    EXPECT_EQ(reread.theme, "terminal");
    EXPECT_EQ(reread.broker.username, "trader");
    EXPECT_EQ(reread.broker.password, "pw 1");

    store->clear_failures();
    config.theme = "metal";
    write_config(config, path.string());
    EXPECT_EQ(load_credentials(*store), (Credentials{"trader", "pw 1"}));
    EXPECT_THAT(read_file(path), Not(HasSubstr("trader")));
    EXPECT_EQ(load_config(path).theme, "metal");
}

// Writes without a path go to config_path(): the same file when start-up was given that path.
TEST_F(CredentialMoveTest, UnmovedLoginIsFoundForWritesWithoutAPath) {
    test::EnvOverride env;
    env.set("APPDATA", dir.path().string());
    std::filesystem::create_directory(dir / "tallomir");
    const auto settings_file = dir / "tallomir" / "config.toml";
    write_file(settings_file, kFileWithLogin);
    Config config = load_config(settings_file);
    store->fail_all("Platform secure storage failure: locked");
    EXPECT_EQ(move_credentials_to_store(config, "", store), CredentialMove::StoreFailed);

    write_config(config);
    EXPECT_EQ(load_config(settings_file).broker.password, "pw 1");
    write_config(config, (dir / "elsewhere.toml").string());
    EXPECT_THAT(read_file(dir / "elsewhere.toml"), Not(HasSubstr("pw 1")));
}

// A login saved later (the configuration dialog) supersedes the one left in the file: it is not
// overwritten by a retried move, and the old one leaves the file.
TEST_F(CredentialMoveTest, LaterSavedLoginSupersedesTheUnmovedOne) {
    Config config = load_with(kFileWithLogin);
    store->fail_all("Platform secure storage failure: locked");
    EXPECT_EQ(move_credentials_to_store(config, path.string(), store), CredentialMove::StoreFailed);
    store->clear_failures();

    save_credentials(*store, "new-trader", "new-pw");
    write_config(config, path.string());
    EXPECT_EQ(load_credentials(*store), (Credentials{"new-trader", "new-pw"}));
    EXPECT_THAT(read_file(path), Not(HasSubstr("trader\"")));
}

}  // namespace
}  // namespace tallomir
