/*
 * Checks write_config, which turns a Config into TOML and replaces the settings file, and
 * remove_stale_config_temp_files. Tests compare the written text against golden strings and read
 * files back through load_config to prove round trips. They also list the folder with
 * folder_entries to show that failed writes leave no stray files. Further cases cover dropped
 * credentials, file modes, symbolic links, and the config.toml.unreadable copy kept of a file that
 * would not load. The last cases cover several writers on one file and the removal of stale
 * temporary files.
 */
#include "config/config_file.h"
#include "error.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cmath>
#include <latch>
#include <limits>
#include <thread>

namespace tallomir {
namespace {

using test::read_file;
using test::ScratchDir;
using test::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

// Sets every field, including a login that the writer must leave out, and uses the default
// hotkeys.
Config full_config() {
    Config config;
    config.broker = {BrokerType::Ibkr, "https://trade.example", "127.0.0.1:4002", 7, "trader", "secret-pw"};
    config.account = {"ACC1", true};
    config.tui = {250, "debug.log"};
    config.hotkeys = default_hotkeys();
    config.theme = "terminal";
    return config;
}

// Like the load helper: returns the Config-kind error text, or "" when the write succeeds.
std::string write_error(const Config& config, const std::optional<std::string>& path) {
    try {
        write_config(config, path);
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreError::Kind::Config);
        return e.fmt();
    }
    return "";
}

// Sorted, so comparisons do not depend on the order in which the folder lists its entries.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteConfigTest, GoldenFileInFieldOrderWithoutCredentials) {
    ScratchDir dir;
    write_config(full_config(), (dir / "config.toml").string());
    // theme stands before [broker], since a key after a table header would belong to that table.
    // The username, the password and unset optionals such as the close hotkeys' quantity are left
    // out, and whole-number doubles carry ".0".
    EXPECT_EQ(read_file(dir / "config.toml"), R"(theme = "terminal"

[broker]
broker_type = "ibkr"
base_url = "https://trade.example"
gateway_address = "127.0.0.1:4002"
client_id = 7

[account]
id = "ACC1"
allow_live = true

[tui]
refresh_ms = 250
debug_log = "debug.log"

[[hotkeys]]
key = "Shift+!"
action = "limit_buy"
quantity = 1.0

[[hotkeys]]
key = "Shift+@"
action = "limit_buy"
quantity = 2.0

[[hotkeys]]
key = "Alt+1"
action = "limit_sell"
quantity = 1.0
price_offset = 0.05

[[hotkeys]]
key = "Alt+2"
action = "limit_sell"
quantity = 2.0
price_offset = 0.05

[[hotkeys]]
key = "Shift+C"
action = "close_half"

[[hotkeys]]
key = "Shift+X"
action = "close_position"
)");
}

TEST(WriteConfigTest, EmptyHotkeysAndThemeStandBeforeTheTablesAndDefaultsAreAlwaysWritten) {
    ScratchDir dir;
    Config config;
    config.broker.base_url = "https://x";
    config.hotkeys.clear();
    config.theme = "blood";
    write_config(config, (dir / "config.toml").string());
    // hotkeys = [] must be a top-level key because an empty list has no [[hotkeys]] header, and an
    // absent key would load back as the defaults. allow_live and refresh_ms appear although they
    // hold defaults, while the unset id and debug_log are left out.
    EXPECT_EQ(read_file(dir / "config.toml"), R"(hotkeys = []
theme = "blood"

[broker]
broker_type = "dxtrade"
base_url = "https://x"

[account]
allow_live = false

[tui]
refresh_ms = 100
)");
    // An empty list reads back as an empty list, not as the defaults.
    EXPECT_EQ(load_config(dir / "config.toml"), config);
}

TEST(WriteConfigTest, RoundTripKeepsEveryValue) {
    Config odd;
    // Quotes, backslashes, control characters and multi-byte UTF-8 must be escaped so the text
    // parses back equal.
    odd.broker.base_url = "quote \" backslash \\ tab \t newline \n bell \x07 del \x7f unicode \xc3\xa9\xe2\x82\xac";
    odd.account.id = "'single' \"\"\" triple";
    // INT64_MAX is the largest TOML integer, so this is the greatest refresh_ms that can be
    // written.
    odd.tui.refresh_ms = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // 0.1 + 0.2 needs every digit printed to read back equal, and -0.0 and the two infinities
    // check signs and infinite values.
    odd.hotkeys = {{"Ctrl+Alt+Shift+=", "fill_half_bp", 0.1 + 0.2, -0.05},
                   {"F1", "x", 1e20, 1e-7},
                   {"F2", "y", -0.0, 123456789.125},
                   {"F3", "z", std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}};
    odd.broker.client_id = std::numeric_limits<std::int32_t>::min();

    ScratchDir dir;
    for (const Config& config : {full_config(), odd}) {
        write_config(config, (dir / "config.toml").string());
        Config back = load_config(dir / "config.toml");
        Config expected = config;
        // Credentials are never written, so the value read back lacks them.
        expected.broker.username.reset();
        expected.broker.password.reset();
        EXPECT_EQ(back, expected) << read_file(dir / "config.toml");
    }
    // EXPECT_EQ counts -0.0 equal to 0.0, so the sign of F2's quantity is checked on its own; it
    // comes from the odd config, which was written last.
    EXPECT_TRUE(std::signbit(*load_config(dir / "config.toml").hotkeys[2].quantity));
}

TEST(WriteConfigTest, CredentialsAreNeverWritten) {
    ScratchDir dir;
    write_config(full_config(), (dir / "config.toml").string());
    std::string text = read_file(dir / "config.toml");
    EXPECT_THAT(text, Not(HasSubstr("username")));
    EXPECT_THAT(text, Not(HasSubstr("password")));
    EXPECT_THAT(text, Not(HasSubstr("secret-pw")));
    EXPECT_FALSE(load_config(dir / "config.toml").broker.password);
}

TEST(WriteConfigTest, UnknownKeysAndCommentsAreGoneAfterAWrite) {
    ScratchDir dir;
    const auto path = dir / "config.toml";
    write_file(path, "# mine\n[broker]\nbase_url = \"https://x\"\nflavour = \"mint\"\n");
    // A load and a write back: the comment line and the unknown key flavour are not kept.
    write_config(load_config(path), path.string());
    std::string text = read_file(path);
    EXPECT_THAT(text, Not(HasSubstr("mine")));
    EXPECT_THAT(text, Not(HasSubstr("flavour")));
    // The file had no hotkeys, so the load gave the defaults and the write spells them out.
    EXPECT_THAT(text, HasSubstr("[[hotkeys]]\nkey = \"Shift+X\""));
}

TEST(WriteConfigTest, WithoutAPathWritesToTheSettingsFolderAndCreatesIt) {
    ScratchDir dir;
    test::EnvOverride env;
    env.set("APPDATA", (dir / "appdata").string());
    Config config = full_config();
    // Both no path and an empty path write to the default location, found here through APPDATA.
    for (const auto& path : {std::optional<std::string>(), std::optional<std::string>("")}) {
        // Removing the folder each round makes the write create it again.
        std::filesystem::remove_all(dir / "appdata");
        write_config(config, path);
        EXPECT_EQ(load_config(dir / "appdata" / "tallomir" / "config.toml").theme, "terminal");
    }
}

TEST(WriteConfigTest, Failures) {
    ScratchDir dir;
    write_file(dir / "plain-file", "x");
    std::filesystem::create_directory(dir / "a-folder");
    Config too_big;
    // One past INT64_MAX, beyond any TOML integer.
    too_big.tui.refresh_ms = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    Config bad_text;
    // A lone byte that is not valid UTF-8.
    bad_text.broker.base_url = "caf\xe9";

    test::EnvOverride env;
    // With all three variables removed, no default path can be found.
    env.set("APPDATA", std::nullopt);
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("HOME", std::nullopt);

    const std::string file_parent = (dir / "plain-file").string();
    struct Case {
        const char* name;
        Config config;
        std::optional<std::string> path;
        std::string error;
    };
    // Each case fails at a different stage: finding the folder, creating it under a plain file,
    // serialising the Config, and writing onto a folder.
    const Case cases[] = {
        {"no settings folder", full_config(), std::nullopt, "config error: Cannot determine APPDATA directory"},
        {"folder cannot be created", full_config(), file_parent + "/sub/config.toml",
         "config error: Failed to create config directory " + file_parent + "/sub: Not a directory"},
        {"refresh_ms beyond TOML integers", too_big, (dir / "big.toml").string(),
         "config error: Failed to serialize config: out-of-range value for u64 type"},
        {"text that is not UTF-8", bad_text, (dir / "bad.toml").string(),
         "config error: Failed to serialize config: base_url is not valid UTF-8"},
        {"target is a folder", full_config(), (dir / "a-folder").string(),
         "config error: Failed to write " + (dir / "a-folder").string() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_error(c.config, c.path), c.error);
    }
    // No failing case may leave anything behind in the scratch folder.
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"a-folder", "plain-file"}));
}

// A write that fails half-way (here: the file size limit) leaves the old file whole and no stray file.
TEST(WriteConfigTest, FailedWriteLeavesTheOldFileIntact) {
    ScratchDir dir;
    const auto path = dir / "config.toml";
    const std::string old_text = "[broker]\nbase_url = \"https://old\"\n";
    write_file(path, old_text);

    Config config = full_config();
    config.broker.base_url = std::string(4096, 'u');
    std::string error;
    {
        // SIGXFSZ would otherwise end the process when the size limit is hit; with it ignored, the
        // write gets the "File too large" error instead.
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old_limit{};
        ::getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit small = old_limit;
        // 1024 bytes is less than the 4096-byte base_url alone, so the write must fail part way.
        small.rlim_cur = 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        error = write_error(config, path.string());
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
    }
    EXPECT_EQ(error, "config error: Failed to write " + path.string() + ": File too large");
    // The old text is whole, so the new text was not written into the file itself.
    EXPECT_EQ(read_file(path), old_text);
    // Only config.toml remains, with no temporary file left by the failed write.
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"config.toml"});
}

// Keeps the set-id and sticky bits too, so an extra bit would also show up.
mode_t file_mode(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The file may hold a login: whatever mode it had, the owner alone keeps access after a write.
TEST(WriteConfigTest, MakesTheFileOwnerOnlyAndKeepsSymbolicLinks) {
    ScratchDir dir;
    const auto path = dir / "config.toml";
    write_config(full_config(), path.string());
    EXPECT_EQ(file_mode(path), 0600u);  // a new file is private

    // Group and other bits are removed and the owner's bits kept. For example 0640 becomes 0600,
    // while a read-only 0400 file stays 0400 and is still replaced.
    const std::pair<mode_t, mode_t> modes[] = {{0640, 0600}, {0644, 0600}, {0666, 0600}, {0604, 0600}, {0400, 0400}};
    for (const auto& [before, after] : modes) {
        ASSERT_EQ(::chmod(path.c_str(), before), 0);
        write_config(full_config(), path.string());
        EXPECT_EQ(file_mode(path), after) << std::oct << before;
    }
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

    std::filesystem::create_directory(dir / "dotfiles");
    // The file moves into dotfiles and config.toml becomes a link to it.
    std::filesystem::rename(path, dir / "dotfiles" / "tallomir.toml");
    std::filesystem::create_symlink(dir / "dotfiles" / "tallomir.toml", path);
    Config changed = full_config();
    changed.theme = "metal";
    write_config(changed, path.string());
    // The write went through the link into its target rather than replacing the link.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(load_config(dir / "dotfiles" / "tallomir.toml").theme, "metal");
}

// A file that cannot be read (a typo, an unknown broker type, bytes that are not UTF-8) is kept beside as
// config.toml.unreadable before a write replaces it; the next such copy replaces that one; a file that
// reads fine is replaced without a copy.
TEST(WriteConfigTest, AnUnreadableFileIsKeptBesideBeforeItIsReplaced) {
    ScratchDir dir;
    const auto path = dir / "config.toml";
    const auto copy = dir / "config.toml.unreadable";
    // The bare word buy is a syntax fault, and the password line is why the copy's mode matters.
    const std::string broken = "[broker]\nbase_url = \"https://x\"\npassword = \"pw\"\n[[hotkeys]]\nkey = \"F1\"\naction = buy\n";
    write_file(path, broken);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    // An older copy at 0644 that the new copy must replace.
    write_file(copy, "an older copy");
    ASSERT_EQ(::chmod(copy.c_str(), 0644), 0);

    EXPECT_TRUE(write_config(full_config(), path.string()).kept_unreadable);
    EXPECT_EQ(read_file(copy), broken);
    // A copy of its own, private to the user whatever the file's mode was: it may hold a login.
    struct stat info {};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A single link: the copy is a separate file, not a hard link to the replaced one.
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(load_config(path).hotkeys, full_config().hotkeys);

    // The file now loads, so no copy is made and the earlier copy stays as it was.
    EXPECT_FALSE(write_config(full_config(), path.string()).kept_unreadable);
    EXPECT_EQ(read_file(copy), broken);

    const std::string unknown_broker = "[broker]\nbroker_type = \"tws\"\nbase_url = \"https://x\"\n";
    const std::string not_utf8 = "[broker]\nbase_url = \"caf\xe9\"\n";
    // An unknown broker type and a non-UTF-8 byte also count as unreadable, each replacing the
    // previous copy.
    for (const std::string& text : {unknown_broker, not_utf8}) {
        write_file(path, text);
        EXPECT_TRUE(write_config(full_config(), path.string()).kept_unreadable);
        EXPECT_EQ(read_file(copy), text);
    }
    // Only the file and its one copy remain, with no temporary files.
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"config.toml", "config.toml.unreadable"}));
}

// A symbolic link into a dotfiles folder stays a link; the copy lies beside the link.
TEST(WriteConfigTest, AnUnreadableLinkedFileIsKeptBesideTheLink) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "dotfiles");
    write_file(dir / "dotfiles" / "tallomir.toml", "[broker\n");
    std::filesystem::create_symlink(dir / "dotfiles" / "tallomir.toml", dir / "config.toml");
    EXPECT_TRUE(write_config(full_config(), (dir / "config.toml").string()).kept_unreadable);
    // The copy sits next to the link, not in dotfiles.
    EXPECT_EQ(read_file(dir / "config.toml.unreadable"), "[broker\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "config.toml"));
    // The link's target holds the new text.
    EXPECT_EQ(load_config(dir / "dotfiles" / "tallomir.toml").theme, full_config().theme);
}

// Writers are serialised: the decision to keep the old file and its replacement are one step, so writers
// racing over an unreadable file keep that file, never a copy of another writer's new text.
TEST(WriteConfigTest, ConcurrentWritersLeaveOneWholeFileAndKeepTheUnreadableOne) {
    ScratchDir dir;
    const auto path = dir / "config.toml";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // A different broken text each round shows that the copy was taken in this round.
        const std::string broken = "[broker\n# round " + std::to_string(round) + "\n";
        write_file(path, broken);
        // All eight writers wait here and start together, which makes the race likely.
        std::latch start(8);
        std::vector<std::thread> writers;
        for (int i = 0; i < 8; ++i) {
            writers.emplace_back([&, i] {
                Config config = full_config();
                config.theme = "theme-" + std::to_string(i);
                start.arrive_and_wait();
                for (int write = 0; write < 3; ++write) {
                    try {
                        write_config(config, path.string());
                    } catch (const CoreError& e) {
                        ADD_FAILURE() << e.fmt();
                    }
                }
            });
        }
        for (auto& writer : writers) writer.join();
        Config back = load_config(path);
        // Whichever writer came last, the file holds one writer's whole text.
        EXPECT_THAT(*back.theme, ::testing::StartsWith("theme-"));
        // The copy holds this round's broken text, not a file written by one of the writers.
        EXPECT_EQ(read_file(dir / "config.toml.unreadable"), broken);
        EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"config.toml", "config.toml.unreadable"}));
    }
}

TEST(WriteConfigTest, StaleTemporaryFilesOfOurPatternAreRemoved) {
    ScratchDir dir;
    const auto path = dir / "config.toml";
    write_file(path, "[broker]\nbase_url = \"https://x\"\n");
    // A dot, the file name, a dot and six letters or digits make a name that is removed; these
    // files hold a login, like leftovers of an interrupted write.
    for (const char* name : {".config.toml.Ab12Yz", ".config.toml.000000"}) write_file(dir / name, "password = \"pw\"\n");
    // Five characters, a trailing ~, a hyphen or a leading prefix do not match, so these files
    // stay.
    for (const char* name : {".config.toml.Ab12Y", ".config.toml.Ab12Yz~", ".config.toml.Ab-2Yz", "x.config.toml.Ab12Yz"})
        write_file(dir / name, "keep");
    // "folder" has six letters and fits the name pattern, but a directory is left alone.
    std::filesystem::create_directory(dir / ".config.toml.folder");
    remove_stale_config_temp_files(path);
    // Only the two removed files are gone from the sorted listing.
    EXPECT_EQ(folder_entries(dir.path()),
              (std::vector<std::string>{".config.toml.Ab-2Yz", ".config.toml.Ab12Y", ".config.toml.Ab12Yz~",
                                        ".config.toml.folder", "config.toml", "x.config.toml.Ab12Yz"}));
}

}  // namespace
}  // namespace tallomir
