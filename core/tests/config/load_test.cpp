/*
 * Checks load_config, try_load_config and config_path. Each load test writes TOML text to
 * config.toml in a scratch folder and compares either the Config read back or the error text. For
 * parse faults that text starts with "config error: Failed to parse <path>: ". The cases cover
 * defaults, several spellings of the same settings, the description given for each kind of bad
 * value, and TOML syntax faults reported only by place. They also cover secret values kept out of
 * errors, file-level faults, the file mode set on start-up, and the order of environment variables
 * that picks the settings folder.
 */
#include "config/config_file.h"
#include "error.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tallomir {
namespace {

using test::ScratchDir;
using test::write_file;
using ::testing::HasSubstr;

Config minimal(BrokerType type = BrokerType::Dxtrade) {
    Config config;
    config.broker.broker_type = type;
    config.broker.base_url = "https://x";
    return config;
}

// Every call overwrites the same config.toml, so looped cases reuse one file in one folder.
Config load_text(const ScratchDir& dir, const std::string& text) {
    write_file(dir / "config.toml", text);
    return load_config(dir / "config.toml");
}

// The error text of loading `text`, or "" when it loads.
std::string load_error(const ScratchDir& dir, const std::string& text) {
    try {
        load_text(dir, text);
    } catch (const CoreError& e) {
        // Every load failure must be of Config kind; its text is returned for comparison.
        EXPECT_EQ(e.kind(), CoreError::Kind::Config);
        return e.fmt();
    }
    return "";
}

TEST(LoadConfigTest, MinimalFileTakesEveryDefault) {
    ScratchDir dir;
    // base_url under [broker] is the one key a file must have; everything else takes its default.
    Config config = load_text(dir, "[broker]\nbase_url = \"https://x\"\n");
    EXPECT_EQ(config.broker.broker_type, BrokerType::Dxtrade);
    EXPECT_EQ(config.broker.base_url, "https://x");
    EXPECT_FALSE(config.account.id);
    EXPECT_FALSE(config.account.allow_live);
    EXPECT_EQ(config.tui.refresh_ms, 100u);
    EXPECT_FALSE(config.tui.debug_log);
    EXPECT_EQ(config.hotkeys, default_hotkeys());
    EXPECT_FALSE(config.theme);
    // The same defaults must also compare equal to minimal(), a default-built Config with only
    // broker_type and base_url set.
    EXPECT_EQ(config, minimal());
}

TEST(LoadConfigTest, EveryKeyIsRead) {
    ScratchDir dir;
    Config config = load_text(dir, R"(theme = "terminal"
[broker]
broker_type = "ibkr"
base_url = "https://trade.example"
gateway_address = "127.0.0.1:4002"
client_id = -1
username = " trader "
password = "p w"
[account]
id = "ACC1"
allow_live = true
[tui]
refresh_ms = 250
debug_log = "debug.log"
[[hotkeys]]
key = "Ctrl+B"
action = "market_buy"
quantity = 1
price_offset = 0.25
)");
    Config expected;
    // Broker fields in order are type, base_url, gateway_address, client_id, username and
    // password; the negative client_id and the padded username are kept as written.
    expected.broker = {BrokerType::Ibkr, "https://trade.example", "127.0.0.1:4002", -1, " trader ", "p w"};
    expected.account = {"ACC1", true};
    expected.tui = {250, "debug.log"};
    // The integer quantity = 1 in the file reads as the double 1.0.
    expected.hotkeys = {{"Ctrl+B", "market_buy", 1.0, 0.25}};
    expected.theme = "terminal";
    EXPECT_EQ(config, expected);
}

struct GoodCase {
    const char* name;
    std::string text;
    Config expected;
};

// Applies change to a copy of config and returns it, so expected values can be built from
// minimal().
Config with(Config config, auto change) {
    change(config);
    return config;
}

TEST(LoadConfigTest, AcceptedForms) {
    const std::string broker = "[broker]\nbase_url = \"https://x\"\n";
    // broker_type may be text or a one-entry table whose value is an empty table or array, and
    // keys match case-sensitively. Unknown keys anywhere are ignored. Positional arrays may stop
    // once the required fields are given, and -2147483648, the i32 minimum, is a valid client_id.
    const GoodCase cases[] = {
        {"empty hotkeys list", "hotkeys = []\n" + broker, with(minimal(), [](Config& c) { c.hotkeys.clear(); })},
        {"broker_type text", "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://x\"\n", minimal(BrokerType::Ibkr)},
        {"broker_type table of empty table", "[broker]\nbroker_type = { ibkr = {} }\nbase_url = \"https://x\"\n",
         minimal(BrokerType::Ibkr)},
        {"broker_type table of empty array", "[broker]\nbroker_type = { dxtrade = [] }\nbase_url = \"https://x\"\n",
         minimal()},
        {"key in other letter case is unknown", "[broker]\nBroker_Type = \"ibkr\"\nbase_url = \"https://x\"\n",
         minimal()},
        {"unknown keys everywhere",
         "colour = 1\n[broker]\nbase_url = \"https://x\"\nextra = [1, 2]\n[account]\nnick = \"n\"\n"
         "[tui]\nx = true\n[[hotkeys]]\nkey = \"A\"\naction = \"b\"\nshift = 1\n[other]\ny = 2\n",
         with(minimal(), [](Config& c) { c.hotkeys = {{"A", "b", std::nullopt, std::nullopt}}; })},
        {"dotted keys", "broker.base_url = \"https://x\"\naccount.allow_live = true\n",
         with(minimal(), [](Config& c) { c.account.allow_live = true; })},
        {"inline tables", "broker = { base_url = \"https://x\" }\nhotkeys = [{ key = \"A\", action = \"b\", quantity = 2 }]\n",
         with(minimal(), [](Config& c) { c.hotkeys = {{"A", "b", 2.0, std::nullopt}}; })},
        {"records by position",
         "broker = [\"ibkr\", \"https://x\", \"h:1\", 7, \"u\", \"p\", \"ignored\"]\naccount = [\"A1\", true]\n"
         "tui = [5, \"log\"]\nhotkeys = [[\"Alt+Q\", \"limit_sell\", 3, 0.5, \"ignored\"], [\"Alt+W\", \"close_half\"]]\n",
         with(minimal(BrokerType::Ibkr),
              [](Config& c) {
                  // Positional arrays fill fields in declaration order, so element 3 is
                  // gateway_address and element 4 is client_id; the seventh element "ignored" is
                  // dropped.
                  c.broker.gateway_address = "h:1";
                  c.broker.client_id = 7;
                  c.broker.username = "u";
                  c.broker.password = "p";
                  c.account = {"A1", true};
                  c.tui = {5, "log"};
                  // A hotkey array runs key, action, quantity, price_offset; "Alt+W" gives only
                  // two elements, so both numbers stay nullopt.
                  c.hotkeys = {{"Alt+Q", "limit_sell", 3.0, 0.5}, {"Alt+W", "close_half", std::nullopt, std::nullopt}};
              })},
        {"short positional records keep defaults", "broker = [\"dxtrade\", \"https://x\"]\naccount = []\ntui = []\n",
         minimal()},
        {"client_id limits", "[broker]\nbase_url = \"https://x\"\nclient_id = -2147483648\n",
         with(minimal(), [](Config& c) { c.broker.client_id = -2147483648; })},
        {"empty base_url and odd values load unchecked",
         "[broker]\nbase_url = \"\"\ngateway_address = \"no port\"\n[[hotkeys]]\nkey = \"\"\naction = \"dance\"\n",
         with(minimal(), [](Config& c) {
             // Loading checks types only: an empty base_url, a gateway_address without a port and
             // an unknown action all load as written.
             c.broker.base_url = "";
             c.broker.gateway_address = "no port";
             c.hotkeys = {{"", "dance", std::nullopt, std::nullopt}};
         })},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The catch turns an unexpected error into a failure of this one case, so the later cases
        // still run.
        try {
            EXPECT_EQ(load_text(dir, c.text), c.expected);
        } catch (const CoreError& e) {
            ADD_FAILURE() << e.fmt();
        }
    }
}

// A refused text and part of its error, matched as a substring, so a trailing position need not be
// spelled out in every case.
struct BadCase {
    const char* text;
    const char* description;  // what follows "Failed to parse {path}: "
};

TEST(LoadConfigTest, RefusedTextsNameTheFault) {
    // Arrays must reach the last required field: ["ibkr"] lacks base_url and [["Shift+A"]] lacks
    // action, and the count reported is the full field count, 6 or 4. Variant names are
    // case-sensitive, so "IBKR" and Ibkr are refused. An out-of-range integer such as 2147483648
    // for the i32 client_id is refused.
    const BadCase cases[] = {
        {"", "missing field `broker`"},
        {"theme = \"x\"\n", "missing field `broker`"},
        {"[broker]\nbroker_type = \"ibkr\"\n", "missing field `base_url` at line 1, column 1"},
        {"[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"A\"\n", "missing field `action`"},
        {"[broker]\nbase_url = \"u\"\nbroker_type = \"IBKR\"\n",
         "unknown variant `IBKR`, expected `dxtrade` or `ibkr` at line 3, column 15"},
        {"[broker]\nbase_url = \"u\"\nbroker_type = { Ibkr = {} }\n", "unknown variant `Ibkr`, expected `dxtrade` or `ibkr`"},
        {"[broker]\nbase_url = \"u\"\nbroker_type = {}\n", "wanted exactly 1 element, found 0 elements"},
        {"[broker]\nbase_url = \"u\"\nbroker_type = { ibkr = {}, dxtrade = {} }\n",
         "wanted exactly 1 element, more than 1 element"},
        {"[broker]\nbase_url = \"u\"\nbroker_type = 1\n", "wanted string or table"},
        {"[broker]\nbase_url = \"u\"\nbroker_type = { ibkr = 1 }\n", "invalid type: integer `1`, expected unit variant"},
        {"[broker]\nbase_url = \"u\"\nclient_id = 2147483648\n",
         "invalid value: integer `2147483648`, expected i32 at line 3, column 13"},
        {"[broker]\nbase_url = \"u\"\nclient_id = \"7\"\n", "invalid type: string \"7\", expected i32"},
        {"[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n", "invalid value: integer `-1`, expected u64"},
        {"[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = 1.5\n", "invalid type: floating point `1.5`, expected u64"},
        {"[broker]\nbase_url = \"u\"\n[account]\nallow_live = \"yes\"\n",
         "invalid type: string \"yes\", expected a boolean"},
        {"[broker]\nbase_url = 5\n", "invalid type: integer `5`, expected a string"},
        {"broker = 5\n", "invalid type: integer `5`, expected struct BrokerConfig"},
        {"broker = \"x\"\n", "invalid type: string \"x\", expected struct BrokerConfig"},
        {"account = true\nbroker = { base_url = \"u\" }\n", "invalid type: boolean `true`, expected struct AccountConfig"},
        {"tui = 1\nbroker = { base_url = \"u\" }\n", "invalid type: integer `1`, expected struct TuiConfig"},
        {"hotkeys = {}\nbroker = { base_url = \"u\" }\n", "invalid type: map, expected a sequence"},
        {"hotkeys = [5]\nbroker = { base_url = \"u\" }\n", "invalid type: integer `5`, expected struct HotkeyBinding"},
        {"hotkeys = [{ key = \"A\", action = \"b\", quantity = \"1\" }]\nbroker = { base_url = \"u\" }\n",
         "invalid type: string \"1\", expected f64"},
        {"broker = [\"ibkr\"]\n", "invalid length 1, expected struct BrokerConfig with 6 elements"},
        {"broker = []\n", "invalid length 0, expected struct BrokerConfig with 6 elements"},
        {"hotkeys = [[\"Shift+A\"]]\nbroker = { base_url = \"u\" }\n",
         "invalid length 1, expected struct HotkeyBinding with 4 elements"},
        {"theme = 3\nbroker = { base_url = \"u\" }\n", "invalid type: integer `3`, expected a string"},
    };
    ScratchDir dir;
    // The scratch file's full path is part of every parse error.
    const std::string prefix = "config error: Failed to parse " + (dir / "config.toml").string() + ": ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error = load_error(dir, c.text);
        // rfind from position 0 can only match at the start, so this checks that the error begins
        // with the prefix.
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
        EXPECT_THAT(error, HasSubstr(c.description));
    }
}

// Only the place: the reader's own texts quote characters of the line, which may hold a password.
TEST(LoadConfigTest, TomlSyntaxFaultsGiveThePlaceAndNothingOfTheLine) {
    ScratchDir dir;
    const std::string prefix = "config error: Failed to parse " + (dir / "config.toml").string() + ": ";
    struct Case {
        const char* text;
        const char* place;
    };
    // Columns count from 1. In "password = zq9secret" the eleven characters "password = " put the
    // bare value at column 12, and in the escape case column 17 is the character after the
    // backslash. The remaining cases are a repeated key, an unterminated string and a repeated
    // [broker] table.
    const Case cases[] = {
        {"[broker]\nbase_url = \"a\"\nbase_url = \"b\"\n", "line 3, column 12"},
        {"[broker]\nbase_url = \"a\n", "line 2, column 14"},
        {"[broker]\nbase_url = \"a\"\n[broker]\n", "line 3, column 1"},
        {"[broker]\nbase_url = \"a\"\npassword = zq9secret\n", "line 3, column 12"},
        {"[broker]\nbase_url = \"a\"\npassword = \"zq9\\qsecret\"\n", "line 3, column 17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error = load_error(dir, c.text);
        // Exact equality: nothing may follow the place, not even the faulty characters.
        EXPECT_EQ(error, prefix + "invalid TOML syntax at " + c.place);
    }
}

TEST(LoadConfigTest, SecretsNeverAppearInErrors) {
    ScratchDir dir;
    // Covers a password given as an integer, a username given as a float, and a password in the
    // sixth place of a positional broker array. Other fields quote the value, as in the base_url =
    // 5 case, so these two are reported differently.
    for (const char* text : {"[broker]\nbase_url = \"u\"\npassword = 987654321\n",
                             "[broker]\nbase_url = \"u\"\nusername = 987654321.5\n",
                             "broker = [\"dxtrade\", \"u\", \"h\", 1, \"user\", 987654321]\n"}) {
        SCOPED_TRACE(text);
        std::string error = load_error(dir, text);
        EXPECT_THAT(error, HasSubstr("expected a string"));
        // The error names the expected type but not the value.
        EXPECT_THAT(error, ::testing::Not(HasSubstr("987654321")));
    }
}

TEST(LoadConfigTest, FileFaults) {
    ScratchDir dir;
    // The parent folder is missing as well, which still counts as file not found.
    const auto missing = dir / "nowhere" / "config.toml";
    const auto bad_bytes = dir / "latin1.toml";
    // A byte that is not valid UTF-8 inside a string makes the read step fail before any parsing.
    write_file(bad_bytes, "[broker]\nbase_url = \"caf\xe9\"\n");
    struct Case {
        std::filesystem::path path;
        std::string text;
    };
    // The not-found text says where to copy the example file; the bad byte and the folder both
    // fail at the read step, before parsing.
    const Case cases[] = {
        {missing, "config error: Config file not found: " + missing.string() + ". Copy config.example.toml to " +
                      missing.string()},
        {bad_bytes, "config error: Failed to read " + bad_bytes.string() + ": stream did not contain valid UTF-8"},
        {dir.path(), "config error: Failed to read " + dir.path().string() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            load_config(c.path);
            ADD_FAILURE() << c.path << " loaded";
        } catch (const CoreError& e) {
            EXPECT_EQ(e.fmt(), c.text);
        }
    }
}

// Start-up tells a missing file from one that exists but cannot be used, and keeps the reason.
TEST(LoadConfigTest, TryLoadTellsMissingFromUnreadable) {
    ScratchDir dir;
    // A missing file leaves both config and reason empty, while an unreadable one sets only the
    // reason.
    EXPECT_EQ(try_load_config(dir / "none.toml").config, std::nullopt);
    EXPECT_EQ(try_load_config(dir / "none.toml").unreadable_reason, std::nullopt);
    write_file(dir / "config.toml", "[broker]\nbase_url = \"https://x\"\n");
    EXPECT_EQ(try_load_config(dir / "config.toml").config, minimal());
    write_file(dir / "config.toml", "[broker]\nbroker_type = \"IBKR\"\nbase_url = \"https://x\"\n");
    const LoadedConfig unknown = try_load_config(dir / "config.toml");
    EXPECT_EQ(unknown.config, std::nullopt);
    // The reason is the bare description without the "Failed to parse" prefix. Column 15 is the
    // opening quote of "IBKR" after the fourteen characters "broker_type = ".
    EXPECT_EQ(unknown.unreadable_reason, "unknown variant `IBKR`, expected `dxtrade` or `ibkr` at line 2, column 15");
}

// The settings file may hold a login: start-up leaves it to its owner alone, usable or not.
TEST(LoadConfigTest, TryLoadMakesTheFileOwnerOnly) {
    ScratchDir dir;
    const auto path = dir / "config.toml";
    const std::pair<const char*, std::string> files[] = {
        {"usable", "[broker]\nbase_url = \"https://x\"\nusername = \"u\"\npassword = \"pw\"\n"},
        {"unreadable", "[broker\npassword = \"pw\"\n"},
    };
    for (const auto& [name, text] : files) {
        write_file(path, text);
        // Starting world-readable makes the change to 0600 visible.
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        // The mode is tightened even when parsing fails, as the second file has a syntax fault.
        try_load_config(path);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // Only the permission bits are compared.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
}

TEST(LoadConfigTest, ExampleFileLoadsWithTheDefaultHotkeys) {
    // The example file must load, leave username unset and bring exactly the default hotkeys.
    Config config = load_config(TALLOMIR_CONFIG_EXAMPLE);
    EXPECT_EQ(config.broker.broker_type, BrokerType::Dxtrade);
    EXPECT_FALSE(config.broker.username);
    EXPECT_EQ(config.hotkeys, default_hotkeys());
}

// Values for APPDATA, XDG_CONFIG_HOME and HOME; nullopt removes that variable for the case.
struct PathCase {
    const char* name;
    std::optional<std::string> appdata, xdg, home;
    std::optional<std::string> expected;  // nullopt: "Cannot determine APPDATA directory"
};

TEST(ConfigPathTest, SettingsFolderFromTheEnvironment) {
    // The search order is APPDATA, then XDG_CONFIG_HOME, then HOME with ".config", and empty,
    // relative or non-UTF-8 values count as unset. For example APPDATA "rel" is skipped and
    // XDG_CONFIG_HOME "/x" gives "/x/tallomir/config.toml". A relative HOME leaves nothing usable,
    // which is an error.
    const PathCase cases[] = {
        {"APPDATA first", "/a", "/x", "/h", "/a/tallomir/config.toml"},
        {"then XDG_CONFIG_HOME", std::nullopt, "/x", "/h", "/x/tallomir/config.toml"},
        {"then HOME", std::nullopt, std::nullopt, "/h", "/h/.config/tallomir/config.toml"},
        {"empty values are unset", "", "", "/h", "/h/.config/tallomir/config.toml"},
        {"relative XDG_CONFIG_HOME is ignored", std::nullopt, "rel", "/h", "/h/.config/tallomir/config.toml"},
        {"non-UTF-8 APPDATA is unset", "/\xff", std::nullopt, "/h", "/h/.config/tallomir/config.toml"},
        {"relative APPDATA is unset", "rel", "/x", "/h", "/x/tallomir/config.toml"},
        {"relative HOME is unset", std::nullopt, std::nullopt, "h", std::nullopt},
        {"nothing usable", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh EnvOverride for each case puts the three variables back at the end of each
        // iteration.
        test::EnvOverride env;
        env.set("APPDATA", c.appdata);
        env.set("XDG_CONFIG_HOME", c.xdg);
        env.set("HOME", c.home);
        try {
            std::filesystem::path path = config_path();
            EXPECT_EQ(std::optional<std::string>(path.string()), c.expected);
        } catch (const CoreError& e) {
            EXPECT_FALSE(c.expected);
            // The error names APPDATA whichever variable was missing.
            EXPECT_EQ(e.fmt(), "config error: Cannot determine APPDATA directory");
        }
    }
}

}  // namespace
}  // namespace tallomir
