// The move of a login found in config.toml into the credential store, and what rewrites of the file and
// settings saves do with a login that has not been moved.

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

TEST_F(CredentialMoveTest, TakenLoginStaysInRewritesUntilTheMoveStoresIt) {
    Config config = load_with(kFileWithLogin);
    EXPECT_TRUE(take_file_login(config, path.string(), store));
    EXPECT_FALSE(config.broker.username);
    EXPECT_FALSE(config.broker.password);
    EXPECT_EQ(store->entry_count(), 0u);  // taking never calls the store

    config.theme = "terminal";
    write_config(config, path.string());  // say a theme change before the move ran
    EXPECT_EQ(load_config(path).broker.password, "pw 1");

    EXPECT_EQ(move_file_login(), CredentialMove::Moved);
    EXPECT_EQ(load_credentials(*store), (Credentials{"trader", "pw 1"}));
    write_config(config, path.string());
    EXPECT_THAT(read_file(path), Not(HasSubstr("trader")));
    EXPECT_EQ(load_config(path).theme, "terminal");
    EXPECT_EQ(move_file_login(), CredentialMove::NothingToMove);
}

TEST_F(CredentialMoveTest, IncompleteLoginIsDroppedFromMemoryOnly) {
    for (const char* text : {"[broker]\nbase_url = \"https://x\"\nusername = \"trader\"\npassword = \"\"\n",
                             "[broker]\nbase_url = \"https://x\"\nusername = \"trader\"\n",
                             "[broker]\nbase_url = \"https://x\"\n"}) {
        SCOPED_TRACE(text);
        Config config = load_with(text);
        EXPECT_FALSE(take_file_login(config, path.string(), store));
        EXPECT_FALSE(config.broker.username);
        EXPECT_FALSE(config.broker.password);
        EXPECT_EQ(move_file_login(), CredentialMove::NothingToMove);
        EXPECT_EQ(read_file(path), text);
        EXPECT_EQ(store->entry_count(), 0u);
    }
}

// Until the store holds it, the login waiting in the file is the one a connect uses: newer than what the
// store holds, and read without asking the store, which may be prompting.
TEST_F(CredentialMoveTest, LoadGivesTheLoginWaitingInTheFileWithoutAskingTheStore) {
    save_credentials(*store, "older", "older pw");
    Config config = load_with(kFileWithLogin);
    ASSERT_TRUE(take_file_login(config, path.string(), store));
    store->fail_all("Platform secure storage failure: asked while prompting");
    EXPECT_EQ(load_credentials(*store), (Credentials{"trader", "pw 1"}));
    EXPECT_EQ(move_file_login(), CredentialMove::StoreFailed);
    EXPECT_EQ(load_credentials(*store), (Credentials{"trader", "pw 1"}));

    store->clear_failures();
    save_login(*store, "trader", "");
    store->fail_all("Platform secure storage failure: locked");
    EXPECT_ANY_THROW(load_credentials(*store));  // the store again, no longer the file
    store->clear_failures();
    EXPECT_EQ(load_credentials(*store), (Credentials{"trader", "pw 1"}));
}

// The store refused the login, so it exists only in the file: rewrites keep it without asking the store
// again; only a settings save (save_login) tries once more, and drops it from the file once stored.
TEST_F(CredentialMoveTest, RefusedLoginSurvivesRewritesAndOnlyASaveRetries) {
    Config config = load_with(kFileWithLogin);
    ASSERT_TRUE(take_file_login(config, path.string(), store));
    store->fail_all("Couldn't access platform secure storage: no bus");
    EXPECT_EQ(move_file_login(), CredentialMove::StoreFailed);
    EXPECT_EQ(read_file(path), kFileWithLogin);

    store->clear_failures();
    EXPECT_EQ(move_file_login(), CredentialMove::NothingToMove);  // tried once per process
    config.theme = "terminal";
    write_config(config, path.string());
    EXPECT_EQ(store->entry_count(), 0u);
    Config reread = load_config(path);
    EXPECT_EQ(reread.theme, "terminal");
    EXPECT_EQ(reread.broker.username, "trader");
    EXPECT_EQ(reread.broker.password, "pw 1");

    save_login(*store, "trader2", "");  // the dialog with the password left empty
    EXPECT_EQ(load_credentials(*store), (Credentials{"trader2", "pw 1"}));
    write_config(config, path.string());
    EXPECT_THAT(read_file(path), Not(HasSubstr("pw 1")));
}

// Writes without a path go to config_path(): the same file when start-up was given that path.
TEST_F(CredentialMoveTest, LoginWaitingInTheFileIsFoundForWritesWithoutAPath) {
    test::EnvOverride env;
    env.set("APPDATA", dir.path().string());
    std::filesystem::create_directory(dir / "tallomir");
    const auto settings_file = dir / "tallomir" / "config.toml";
    write_file(settings_file, kFileWithLogin);
    Config config = load_config(settings_file);
    ASSERT_TRUE(take_file_login(config, "", store));

    write_config(config);
    EXPECT_EQ(load_config(settings_file).broker.password, "pw 1");
    write_config(config, (dir / "elsewhere.toml").string());
    EXPECT_THAT(read_file(dir / "elsewhere.toml"), Not(HasSubstr("pw 1")));
    save_credentials(*store, "someone", "else");  // leaves no login waiting for later tests
}

// A login saved later (the configuration dialog) supersedes the one left in the file: a move that runs
// afterwards does not store the old one, and the old one leaves the file.
TEST_F(CredentialMoveTest, LaterSavedLoginSupersedesTheWaitingOne) {
    Config config = load_with(kFileWithLogin);
    ASSERT_TRUE(take_file_login(config, path.string(), store));

    save_login(*store, "new-trader", "new-pw");
    EXPECT_EQ(move_file_login(), CredentialMove::NothingToMove);
    write_config(config, path.string());
    EXPECT_EQ(load_credentials(*store), (Credentials{"new-trader", "new-pw"}));
    EXPECT_THAT(read_file(path), Not(HasSubstr("trader\"")));
}

}  // namespace
}  // namespace tallomir
