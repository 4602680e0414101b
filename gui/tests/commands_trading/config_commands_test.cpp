// get_config, save_config, save_theme and get_hotkeys against an in-memory credential store and a
// config.toml in a scratch settings folder.

#include "command_fixture.h"
#include "commands/config_commands.h"
#include "config/config_file.h"
#include "config/credentials.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tallomir::test {
namespace {

namespace fs = std::filesystem;
using commands::ConfigPayload;

// The service under which the commands keep the login entries; stored() and store_login() use it
// so they see the same entries.
constexpr const char* kService = "tallomir";

class ConfigCommands : public CommandTest {
protected:
    // mkdtemp replaces the trailing XXXXXX in place, hence the writable pattern.data(). The
    // previous APPDATA is remembered for the destructor, then APPDATA is pointed at the new folder
    // so config.toml lands under scratch/tallomir.
    ConfigCommands() {
        std::string pattern = (fs::temp_directory_path() / "tallomir-trading-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        scratch_ = pattern;
        const char* old = std::getenv("APPDATA");
        old_appdata_ = old ? std::optional<std::string>(old) : std::nullopt;
        point_appdata_at(scratch_);
    }
    // Restores APPDATA exactly, unsetting it if it was absent. remove_all takes an error_code so
    // that the destructor cannot throw.
    ~ConfigCommands() override {
        if (old_appdata_) ::setenv("APPDATA", old_appdata_->c_str(), 1);
        else ::unsetenv("APPDATA");
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    static void point_appdata_at(const fs::path& folder) { ::setenv("APPDATA", folder.c_str(), 1); }
    fs::path config_file() const { return scratch_ / "tallomir" / "config.toml"; }
    // A missing file gives an empty text, because the stream fails to open and nothing is copied.
    std::string file_text() const {
        std::ifstream in(config_file());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Settings whose folder cannot be created: its parent is a file.
    void make_writes_fail() {
        // Writes a plain file called "blocker" and points APPDATA at it, so creating
        // blocker/tallomir as a folder fails on any later write.
        std::ofstream(scratch_ / "blocker") << "x";
        point_appdata_at(scratch_ / "blocker");
    }

    // Every section is filled, so tests can see which parts survive a save: broker and account are
    // replaced, tui goes back to defaults, hotkeys and theme are kept.
    static Config loaded_config() {
        Config config;
        config.broker.broker_type = BrokerType::Ibkr;
        config.broker.base_url = "https://old.example";
        config.broker.gateway_address = "127.0.0.1:4002";
        config.broker.client_id = 7;
        config.account.id = "OLD";
        config.account.allow_live = true;
        config.tui.refresh_ms = 250;
        config.tui.debug_log = "/tmp/x.log";
        config.hotkeys = {HotkeyBinding{"F1", "limit_buy", 3.0, std::nullopt}};
        config.theme = "terminal";
        return config;
    }
    // Always dxtrade, with a new URL and account NEW. The gateway address and client id keep their
    // defaults unless a test sets them.
    static ConfigPayload payload(std::string username, std::string password) {
        ConfigPayload p;
        p.broker_type = "dxtrade";
        p.base_url = "https://new.example";
        p.username = std::move(username);
        p.password = std::move(password);
        p.account_id = "NEW";
        return p;
    }
    // An entry whose read fails counts as not stored, the same as an absent one.
    std::optional<std::string> stored(const char* user) const {
        try {
            return secrets->get_secret(kService, user);
        } catch (const SecretStoreError&) {
            return std::nullopt;
        }
    }
    void store_login(const std::string& username, const std::string& password) {
        secrets->set_secret(kService, "username", username);
        secrets->set_secret(kService, "password", password);
    }

    fs::path scratch_;
    std::optional<std::string> old_appdata_;
};

// With nothing loaded, get_config answers dxtrade with empty texts and null client id and theme,
// and get_hotkeys answers an empty list rather than the default bindings.
TEST_F(ConfigCommands, GetConfigWithoutConfigurationOrLogin) {
    EXPECT_EQ(commands::get_config(ctx()).text(),
              R"({"broker_type":"dxtrade","base_url":"","username":"","password":"","gateway_address":"",)"
              R"("client_id":null,"account_id":"","allow_live":false,"theme":null})");
    EXPECT_EQ(commands::get_hotkeys(ctx()).text(), "[]");
}

TEST_F(ConfigCommands, GetConfigNeverSendsThePassword) {
    gui->config.set(loaded_config());
    store_login("trader", "s3cret");
    // The stored password "s3cret" is read but the answer's password field stays empty, while the
    // username is filled in.
    EXPECT_EQ(commands::get_config(ctx()).text(),
              R"({"broker_type":"ibkr","base_url":"https://old.example","username":"trader","password":"",)"
              R"("gateway_address":"127.0.0.1:4002","client_id":7,"account_id":"OLD","allow_live":true,)"
              R"("theme":"terminal"})");
    secrets->fail_user("password", "locked");  // the login is only shown when both entries can be read
    // Once the password entry fails, the username comes back empty too.
    EXPECT_NE(commands::get_config(ctx()).text().find(R"("username":"")"), std::string::npos);
}

TEST_F(ConfigCommands, SaveConfigKeepsTheStoredPasswordUnlessANewOneIsGiven) {
    // `before` stores both entries. `stored_password_only` stores the password alone, which leaves
    // the login unreadable because the username is absent.
    struct Case {
        const char* name;
        std::optional<std::pair<std::string, std::string>> before;  // stored login
        std::optional<std::string> stored_password_only;
        const char* password_failure;  // the password entry cannot be read or written
        std::string typed_password;
        std::optional<std::string> password_after;
    };
    const Case cases[] = {
        {"empty keeps the stored one", std::make_pair("old", "p0"), std::nullopt, nullptr, "", "p0"},
        {"a typed one replaces it", std::make_pair("old", "p0"), std::nullopt, nullptr, "p1", "p1"},
        {"nothing stored, nothing typed", std::nullopt, std::nullopt, nullptr, "", std::nullopt},
        {"unreadable login keeps the password", std::nullopt, "p0", nullptr, "", "p0"},
        {"locked password entry is left alone", std::make_pair("old", "p0"), std::nullopt, "locked", "", "p0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store and state for each case. ctx() picks up the new `gui` on the next call, so
        // no case sees another's entries.
        secrets = std::make_shared<InMemorySecretStore>();
        gui = std::make_shared<GuiState>(std::nullopt, secrets);
        if (c.before) store_login(c.before->first, c.before->second);
        if (c.stored_password_only) secrets->set_secret(kService, "password", *c.stored_password_only);
        if (c.password_failure) secrets->fail_user("password", c.password_failure);

        // Every case answers "null". With an empty typed password the password entry is not
        // written, so even a locked entry does not make the save fail.
        EXPECT_EQ(commands::save_config(ctx(), payload("new", c.typed_password)).text(), "null");
        // Cleared before reading back; otherwise stored() would report the locked password entry
        // as not stored.
        secrets->clear_failures();
        EXPECT_EQ(stored("username"), "new");
        EXPECT_EQ(stored("password"), c.password_after);
    }
}

TEST_F(ConfigCommands, SaveConfigBuildsTheConfigurationFromThePayload) {
    gui->config.set(loaded_config());
    struct Case {
        const char* broker_type;
        BrokerType expected;
    };
    // Only the exact lower-case "ibkr" selects Ibkr; "IBKR" and the empty text both end up as
    // Dxtrade.
    for (const Case c : {Case{"ibkr", BrokerType::Ibkr}, Case{"IBKR", BrokerType::Dxtrade},
                         Case{"dxtrade", BrokerType::Dxtrade}, Case{"", BrokerType::Dxtrade}}) {
        ConfigPayload p = payload("u", "p");
        p.broker_type = c.broker_type;
        p.base_url = " https://spaced.example ";  // texts are kept as they come
        p.gateway_address = "";
        p.account_id = "";
        p.client_id = std::nullopt;
        ASSERT_EQ(commands::save_config(ctx(), p).text(), "null");

        // Broker type and URL come from the payload. The empty gateway address, empty account id
        // and null client id leave those fields at their defaults.
        Config expected;
        expected.broker.broker_type = c.expected;
        expected.broker.base_url = " https://spaced.example ";
        expected.hotkeys = loaded_config().hotkeys;  // kept from the loaded configuration, as is the theme
        expected.theme = "terminal";                 // `tui` goes back to its defaults
        EXPECT_EQ(gui->config.get(), expected) << c.broker_type;
        // Both the copy in memory and the file read back must equal the expected configuration.
        EXPECT_EQ(load_config(config_file()), expected) << c.broker_type;
    }
    // Empty texts and a null client id leave their keys out of the file.
    EXPECT_EQ(file_text().find("gateway_address"), std::string::npos);
    EXPECT_EQ(file_text().find("client_id"), std::string::npos);
    // The login never goes to the file; it is kept only in the secret store.
    EXPECT_EQ(file_text().find("username"), std::string::npos);
    EXPECT_EQ(file_text().find("password"), std::string::npos);
    // get_config reports the empty fields as empty texts and the null client id as null.
    EXPECT_NE(commands::get_config(ctx()).text().find(R"("gateway_address":"","client_id":null,"account_id":"")"),
              std::string::npos);
}

// With nothing loaded there are no hotkeys to keep, so the defaults are written and the theme
// stays absent.
TEST_F(ConfigCommands, SaveConfigWithoutLoadedConfigurationWritesTheDefaultHotkeys) {
    ConfigPayload p = payload("u", "p");
    p.gateway_address = "10.0.0.1:4001";
    // A negative client id is not checked; it is written and read back as -3.
    p.client_id = -3;
    ASSERT_EQ(commands::save_config(ctx(), p).text(), "null");
    const Config written = load_config(config_file());
    EXPECT_EQ(written.hotkeys, default_hotkeys());
    EXPECT_EQ(written.theme, std::nullopt);
    EXPECT_EQ(written.broker.gateway_address, "10.0.0.1:4001");
    EXPECT_EQ(written.broker.client_id, -3);
    EXPECT_EQ(written.account.id, "NEW");
    EXPECT_EQ(gui->config.get(), written);
    // A successful save sends exactly one "hotkeys-updated" event with a null payload to the
    // window.
    EXPECT_EQ(window->events(), (std::vector<std::pair<std::string, std::string>>{{"hotkeys-updated", "null"}}));
    // Absent quantities and offsets are sent as null, and quantities keep their decimal point, for
    // example 1.0.
    EXPECT_EQ(commands::get_hotkeys(ctx()).text(),
              R"([{"key":"Shift+!","action":"limit_buy","quantity":1.0,"price_offset":null},)"
              R"({"key":"Shift+@","action":"limit_buy","quantity":2.0,"price_offset":null},)"
              R"({"key":"Alt+1","action":"limit_sell","quantity":1.0,"price_offset":0.05},)"
              R"({"key":"Alt+2","action":"limit_sell","quantity":2.0,"price_offset":0.05},)"
              R"({"key":"Shift+C","action":"close_half","quantity":null,"price_offset":null},)"
              R"({"key":"Shift+X","action":"close_position","quantity":null,"price_offset":null}])");
}

TEST_F(ConfigCommands, SaveConfigFailures) {
    gui->config.set(loaded_config());
    store_login("old", "p0");

    // With the username entry failing, the save stops before the file is touched, and the message
    // nests the store's text after two prefixes.
    secrets->fail_user("username", "store is locked");
    EXPECT_EQ(commands::save_config(ctx(), payload("new", "p1")).text(),
              "Failed to save credentials: config error: Failed to save username to keyring: store is locked");
    secrets->clear_failures();
    EXPECT_EQ(stored("username"), "old");
    // The file is not created, which shows the credentials are saved before the configuration.
    EXPECT_FALSE(fs::exists(config_file()));

    // APPDATA now points at a plain file, so creating the settings folder fails.
    make_writes_fail();
    const std::string answer = commands::save_config(ctx(), payload("new", "p1")).text();
    EXPECT_TRUE(answer.starts_with("Failed to save config: config error: Failed to create config directory "))
        << answer;
    EXPECT_EQ(gui->config.get(), loaded_config());  // the old configuration stays in memory
    EXPECT_EQ(stored("username"), "new");         // the credentials were stored first
    // get_config then combines the old configuration held in memory with the username already
    // replaced in the store.
    EXPECT_NE(commands::get_config(ctx()).text().find(R"("base_url":"https://old.example","username":"new")"),
              std::string::npos);
    // A failed save sends no "hotkeys-updated" event.
    EXPECT_TRUE(window->events().empty());
}

// One typo in a file with the user's own hotkeys and theme: the save that replaces it keeps it beside, and
// the page is told so with the save's answer, once.
TEST_F(ConfigCommands, SavingOverAnUnreadableFileKeepsItBesideAndSaysSo) {
    // The last value, limit_sell, is unquoted, so the whole file is invalid TOML even though its
    // first hotkey and theme are well formed.
    const std::string broken =
        "theme = \"metal\"\n[broker]\nbase_url = \"https://x\"\n"
        "[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\nquantity = 5\n"
        "[[hotkeys]]\nkey = \"F2\"\naction = limit_sell\n";
    fs::create_directories(config_file().parent_path());
    std::ofstream(config_file()) << broken;
    // Set by hand to stand for the error from loading at start; save_config reads this flag, not
    // the file, to decide to keep the old file aside.
    gui->config_unreadable.set("invalid TOML syntax at line 9, column 10");

    // The kept copy's path is the config path with ".unreadable" appended.
    const std::string copy = config_file().string() + ".unreadable";
    EXPECT_EQ(commands::save_config(ctx(), payload("u", "p")).text(),
              nlohmann::json("config.toml could not be read; the old file was kept as " + copy).dump());
    std::ifstream kept(copy);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), broken);
    // Nothing is salvaged from the unreadable file: the new file has the default hotkeys, not F1
    // and F2.
    EXPECT_EQ(load_config(config_file()).hotkeys, default_hotkeys());
    // The flag is cleared by the save, which is why the next save answers plain null.
    EXPECT_EQ(gui->config_unreadable.get(), std::nullopt);

    EXPECT_EQ(commands::save_config(ctx(), payload("u", "p")).text(), "null");  // said once
}

TEST_F(ConfigCommands, SaveTheme) {
    EXPECT_EQ(commands::save_theme(ctx(), "terminal").text(), "null");  // nothing loaded: nothing written
    EXPECT_FALSE(fs::exists(config_file()));
    EXPECT_EQ(gui->config.get(), std::nullopt);

    gui->config.set(loaded_config());
    // Both "default" and the empty text clear the theme to absent; any other name is stored as
    // given.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"cyberpunk", "cyberpunk"}, {"default", std::nullopt}, {"metal", "metal"}, {"", std::nullopt}};
    for (const auto& [theme, expected] : cases) {
        ASSERT_EQ(commands::save_theme(ctx(), theme).text(), "null");
        EXPECT_EQ(gui->config.get()->theme, expected) << theme;
        EXPECT_EQ(load_config(config_file()).theme, expected) << theme;
    }
    // Everything else of the loaded configuration is written as it was.
    Config expected = loaded_config();
    expected.theme = std::nullopt;
    EXPECT_EQ(load_config(config_file()), expected);

    // save_theme fails on the write, yet get_config still reports "blood", so the theme in memory
    // has already changed. save_config, by contrast, keeps the old configuration in memory when
    // its write fails.
    make_writes_fail();
    EXPECT_TRUE(commands::save_theme(ctx(), "blood").text().starts_with("Failed to save config: "));
    EXPECT_NE(commands::get_config(ctx()).text().find(R"("theme":"blood")"), std::string::npos);
}


// Two windows on one settings folder, each with the copy it loaded at start: a save in one is not undone by
// the other's theme key or save, and each copy in memory ends as the file was written.
TEST_F(ConfigCommands, ASaveGoesOverWhatTheFileHoldsNowNotOverTheCopyTakenAtStart) {
    // The file and both copies in memory start out equal.
    write_config(loaded_config());
    gui->config.set(loaded_config());
    // A second state over the same secret store, reached through the same app and window label, as
    // another window would be.
    auto other = std::make_shared<GuiState>(loaded_config(), secrets);
    const commands::CommandContext other_window{app, other, "main"};

    ConfigPayload p = payload("u", "p");
    p.broker_type = "ibkr";
    p.client_id = 2002;
    // The other window saves the broker settings, then this window saves a theme from its own
    // copy, which is now stale.
    ASSERT_EQ(commands::save_config(other_window, p).text(), "null");
    ASSERT_EQ(commands::save_theme(ctx(), "metal").text(), "null");

    Config expected;
    expected.broker.broker_type = BrokerType::Ibkr;
    expected.broker.base_url = "https://new.example";
    expected.broker.client_id = 2002;
    expected.account.id = "NEW";
    expected.hotkeys = loaded_config().hotkeys;
    expected.theme = "metal";
    // The file holds the other window's broker and account together with this window's theme, so
    // save_theme built on the file as it is now, not on its stale copy.
    EXPECT_EQ(load_config(config_file()), expected);
    // This window's copy is replaced by what was written.
    EXPECT_EQ(gui->config.get(), expected);

    // The other way round: the theme chosen in one window stays through a save in the other, and so do
    // hotkeys edited by hand in the file since.
    ASSERT_EQ(commands::save_theme(ctx(), "blood").text(), "null");
    Config edited = load_config(config_file());
    // Stands for a hand edit of the file made after both windows loaded it.
    edited.hotkeys = {HotkeyBinding{"F9", "market_buy", 1.0, std::nullopt}};
    write_config(edited);
    p.client_id = 2003;
    // The other window's copy still has the old theme and hotkeys, yet the save keeps "blood" and
    // F9 from the file.
    ASSERT_EQ(commands::save_config(other_window, p).text(), "null");
    expected.broker.client_id = 2003;
    expected.theme = "blood";
    expected.hotkeys = edited.hotkeys;
    EXPECT_EQ(load_config(config_file()), expected);
    EXPECT_EQ(other->config.get(), expected);
}

}  // namespace
}  // namespace tallomir::test
