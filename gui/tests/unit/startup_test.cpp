#include "app.h"

#include "commands/commands.h"
#include "commands/config_commands.h"

#include "config/config_file.h"
#include "config/credentials.h"
#include "shell/app_core.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <sstream>
#include <thread>

namespace tallomir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The page's status line: the texts of the "status-message" events the program sends.
class StatusLine : public shell::Window {
public:
    const std::string& label() const override { return label_; }
    void emit(const std::string& event, const std::string& payload_json) override {
        std::lock_guard lock(mutex_);
        if (event == "status-message") texts_.push_back(nlohmann::json::parse(payload_json).get<std::string>());
    }
    void request_close() override {}
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    const std::string label_ = "main";
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

// A private settings folder: APPDATA points at a scratch directory for the test.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tallomir-startup-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        const char* old = std::getenv("APPDATA");
        old_appdata_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("APPDATA", root_.c_str(), 1);
        file_ = root_ / "tallomir" / "config.toml";
    }
    void TearDown() override {
        if (old_appdata_) ::setenv("APPDATA", old_appdata_->c_str(), 1);
        else ::unsetenv("APPDATA");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Runs the load with standard output and error captured; both must stay empty.
    StartupConfig load_silently() {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto startup = load_startup_config(store_);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        return startup;
    }

    // The state the program registers for `startup`, with the test's store, in an application whose one
    // window is the status line.
    std::shared_ptr<GuiState> gui_for(StartupConfig startup) {
        app_ = shell::AppHandle();
        app_.core()->add_window(status_line_);
        setup_app(app_, std::move(startup), store_);
        return app_.state<GuiState>();
    }

    fs::path root_;
    fs::path file_;
    std::optional<std::string> old_appdata_;
    std::shared_ptr<InMemorySecretStore> store_ = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<StatusLine> status_line_ = std::make_shared<StatusLine>();
    shell::AppHandle app_;
};

constexpr const char* kWithLogin =
    "# my settings\n"
    "[broker]\n"
    "base_url = \"https://trade.example\"\n"
    "username = \"alice\"\n"
    "password = \"s3cret\"\n"
    "unknown_key = 1\n"
    "[account]\n"
    "id = \"ACC-1\"\n";

TEST_F(StartupTest, CompleteLoginMovesToTheStoreAfterStartAndLeavesTheFile) {
    write_file(file_, kWithLogin);
    StartupConfig startup = load_silently();
    ASSERT_TRUE(startup.config.has_value());
    EXPECT_FALSE(startup.config->broker.username.has_value());
    EXPECT_FALSE(startup.config->broker.password.has_value());
    EXPECT_EQ(startup.config->broker.base_url, "https://trade.example");
    // Start-up itself never asks the store (which may prompt): the login is still only in the file.
    EXPECT_EQ(store_->entry_count(), 0u);
    EXPECT_EQ(read_file(file_), kWithLogin);

    const Config loaded = *startup.config;
    auto gui = gui_for(std::move(startup));
    EXPECT_EQ(start_credential_move(gui, app_).get(), CredentialMove::Moved);
    EXPECT_EQ(load_credentials(*store_), (Credentials{"alice", "s3cret"}));
    const std::string rewritten = read_file(file_);
    EXPECT_EQ(rewritten.find("alice"), std::string::npos);
    EXPECT_EQ(rewritten.find("s3cret"), std::string::npos);
    EXPECT_EQ(rewritten.find("# my settings"), std::string::npos);  // written out anew
    // Otherwise whole: what was read (the defaulted hotkeys included) is what the file now holds.
    EXPECT_EQ(load_config(file_), loaded);
    EXPECT_EQ(load_config(file_).hotkeys, default_hotkeys());
    // Once per process: nothing is left to move.
    EXPECT_EQ(start_credential_move(gui, app_).get(), CredentialMove::NothingToMove);
}

// The store takes the login but the file cannot be rewritten: the login is stored all the same, and the
// next write of the file leaves it out.
TEST_F(StartupTest, FailedRewriteStillStoresTheLogin) {
    write_file(file_, kWithLogin);
    StartupConfig startup = load_silently();
    ASSERT_TRUE(startup.config.has_value());
    Config loaded = *startup.config;
    auto gui = gui_for(std::move(startup));
    fs::remove(file_);
    fs::create_directories(file_ / "in the way");  // a folder where the file goes: it cannot be replaced

    EXPECT_EQ(start_credential_move(gui, app_).get(), CredentialMove::Moved);
    EXPECT_EQ(load_credentials(*store_), (Credentials{"alice", "s3cret"}));
    EXPECT_TRUE(fs::is_directory(file_));
    EXPECT_TRUE(status_line_->texts().empty());

    fs::remove_all(file_);
    loaded.theme = "blood";
    write_config(loaded);
    const std::string rewritten = read_file(file_);
    EXPECT_EQ(rewritten.find("s3cret"), std::string::npos) << rewritten;
    EXPECT_EQ(load_config(file_).theme, "blood");
}

// A login written into the file by hand, with the usual umask, is readable by everyone until the program
// reads it.
TEST_F(StartupTest, FileWithALoginBecomesReadableByItsOwnerAlone) {
    for (const char* text : {kWithLogin, "[broker]\nbase_url = \"b\"\nusername = \"alice\"\npassword = \"\"\n",
                             "[broker]\nbase_url = \"b\"\npassword = \"pw\"\n"}) {
        SCOPED_TRACE(text);
        write_file(file_, text);
        fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
        ASSERT_TRUE(load_silently().config.has_value());
        EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        save_credentials(*store_, "someone", "else");  // leaves no login waiting for the next case
    }
}

TEST_F(StartupTest, IncompleteLoginIsDroppedFromMemoryAndTheFileIsLeftAlone) {
    for (const char* broker : {"[broker]\nbase_url = \"b\"\nusername = \"alice\"\npassword = \"\"\n",
                               "[broker]\nbase_url = \"b\"\nusername = \"\"\npassword = \"pw\"\n",
                               "[broker]\nbase_url = \"b\"\nusername = \"alice\"\n"}) {
        write_file(file_, broker);
        StartupConfig startup = load_silently();
        ASSERT_TRUE(startup.config.has_value()) << broker;
        EXPECT_FALSE(startup.config->broker.username.has_value());
        EXPECT_FALSE(startup.config->broker.password.has_value());
        EXPECT_EQ(start_credential_move(gui_for(std::move(startup)), app_).get(), CredentialMove::NothingToMove);
        EXPECT_EQ(read_file(file_), broker);
        EXPECT_EQ(store_->entry_count(), 0u);
    }
}

// A keyring that must prompt: each write waits until the test answers, as a user would (or would not). A
// locked one prompts to unlock on each read too, and gives nothing without a prompt.
class PromptingStore : public InMemorySecretStore {
public:
    void set_secret(const std::string& service, const std::string& user, const std::string& secret) override {
        prompt();
        InMemorySecretStore::set_secret(service, user, secret);
    }
    std::string get_secret(const std::string& service, const std::string& user) override {
        if (locked_) prompt();
        return InMemorySecretStore::get_secret(service, user);
    }
    void lock() {
        set_locked(true);
        locked_ = true;
    }
    enum class Answer { Cancel, Accept };
    void answer(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = answer;
        changed_.notify_all();
    }
    void forget_answer() {
        std::lock_guard lock(mutex_);
        answer_.reset();
    }
    bool wait_for_prompts(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return prompts_ >= count; });
    }
    int prompts() const {
        std::lock_guard lock(mutex_);
        return prompts_;
    }

private:
    void prompt() {
        std::unique_lock lock(mutex_);
        ++prompts_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return answer_.has_value(); });
        if (*answer_ == Answer::Cancel) throw SecretStoreError("Prompt dismissed");
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Answer> answer_;
    int prompts_ = 0;
    std::atomic<bool> locked_ = false;
};

// The window comes first; a theme change never brings the prompt back; only a settings save retries.
TEST_F(StartupTest, APromptingKeyringNeverHoldsUpStartOrAThemeChange) {
    auto prompting = std::make_shared<PromptingStore>();
    store_ = prompting;
    write_file(file_, kWithLogin);
    StartupConfig startup = load_silently();
    EXPECT_EQ(prompting->prompts(), 0);
    auto gui = gui_for(std::move(startup));
    const commands::CommandContext ctx{app_, gui, "main"};

    std::shared_future<CredentialMove> move = start_credential_move(gui, app_);
    ASSERT_TRUE(prompting->wait_for_prompts(1));  // the prompt is up

    // What the page asks at start, and the login a connect uses, come from the file without waiting.
    auto asked = std::async(std::launch::async, [&] {
        return std::make_pair(nlohmann::json::parse(commands::get_config(ctx).text()), load_credentials(*store_));
    });
    if (asked.wait_for(30s) != std::future_status::ready) {
        prompting->answer(PromptingStore::Answer::Cancel);  // lets the waiting call end with the test
        FAIL() << "waited on the prompt";
    }
    const auto [config_payload, login] = asked.get();
    EXPECT_EQ(config_payload["username"], "alice");
    EXPECT_EQ(config_payload["password"], "");
    EXPECT_EQ(login, (Credentials{"alice", "s3cret"}));

    // A theme change while the prompt waits: written at once, the login kept in the file.
    auto themed = std::async(std::launch::async, [&] { return commands::save_theme(ctx, "terminal").text(); });
    ASSERT_EQ(themed.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(themed.get(), "null");
    EXPECT_EQ(load_config(file_).theme, "terminal");
    EXPECT_EQ(load_config(file_).broker.password, "s3cret");

    prompting->answer(PromptingStore::Answer::Cancel);
    EXPECT_EQ(move.get(), CredentialMove::StoreFailed);
    EXPECT_EQ(load_config(file_).broker.password, "s3cret");
    // The store holds nothing, yet the login works from the file, and the status line says where it is.
    EXPECT_EQ(store_->entry_count(), 0u);
    EXPECT_EQ(load_credentials(*store_), (Credentials{"alice", "s3cret"}));
    EXPECT_EQ(status_line_->texts(), std::vector<std::string>{kLoginLeftInFileText});

    // Later theme changes write without asking the store.
    prompting->forget_answer();
    EXPECT_EQ(commands::save_theme(ctx, "metal").text(), "null");
    EXPECT_EQ(prompting->prompts(), 1);
    EXPECT_EQ(load_config(file_).theme, "metal");
    EXPECT_EQ(load_config(file_).broker.password, "s3cret");

    // The settings save retries: an empty password means the one still waiting in the file.
    prompting->answer(PromptingStore::Answer::Accept);
    commands::ConfigPayload payload;
    payload.base_url = "https://trade.example";
    payload.username = "alice";
    EXPECT_EQ(commands::save_config(ctx, payload).text(), "null");
    EXPECT_EQ(load_credentials(*store_), (Credentials{"alice", "s3cret"}));
    EXPECT_EQ(read_file(file_).find("s3cret"), std::string::npos);
    EXPECT_EQ(load_config(file_).theme, "metal");
}

// The login already in a locked keyring, none in the file: what the page asks at start and before a connect
// never waits on the unlock prompt. The dialog's empty user name box says where the name is, a save with it
// empty keeps it, and the connect's read of the login is what prompts.
TEST_F(StartupTest, ALockedKeyringNeverHoldsUpWhatThePageAsks) {
    auto prompting = std::make_shared<PromptingStore>();
    prompting->InMemorySecretStore::set_secret(kCredentialService, "username", "alice");
    prompting->InMemorySecretStore::set_secret(kCredentialService, "password", "s3cret");
    prompting->lock();
    store_ = prompting;
    write_file(file_, "[broker]\nbase_url = \"https://trade.example\"\n");
    auto gui = gui_for(load_silently());
    const commands::CommandContext ctx{app_, gui, "main"};
    EXPECT_EQ(start_credential_move(gui, app_).get(), CredentialMove::NothingToMove);

    auto asked = std::async(std::launch::async, [&] { return nlohmann::json::parse(commands::get_config(ctx).text()); });
    if (asked.wait_for(30s) != std::future_status::ready) {
        prompting->answer(PromptingStore::Answer::Cancel);  // lets the waiting call end with the test
        FAIL() << "waited on the prompt";
    }
    const nlohmann::json shown = asked.get();
    EXPECT_EQ(shown["base_url"], "https://trade.example");
    EXPECT_EQ(shown["username"], "");
    EXPECT_EQ(shown["username_note"], commands::kLockedUsernameNote);
    EXPECT_EQ(shown["password"], "");
    EXPECT_EQ(prompting->prompts(), 0);

    // The dialog saved as it was shown: the save unlocks the keyring and keeps the login whole.
    prompting->answer(PromptingStore::Answer::Accept);
    commands::ConfigPayload payload;
    payload.base_url = "https://trade.example";
    EXPECT_EQ(commands::save_config(ctx, payload).text(), "null");
    EXPECT_GT(prompting->prompts(), 0);
    EXPECT_EQ(prompting->InMemorySecretStore::get_secret(kCredentialService, "username"), "alice");
    EXPECT_EQ(prompting->InMemorySecretStore::get_secret(kCredentialService, "password"), "s3cret");

    // A connect reads the login through the prompt; once the keyring is unlocked the dialog shows the name.
    const int before = prompting->prompts();
    EXPECT_EQ(load_credentials(*store_), (Credentials{"alice", "s3cret"}));
    EXPECT_GT(prompting->prompts(), before);
    prompting->set_locked(false);
    const nlohmann::json unlocked = nlohmann::json::parse(commands::get_config(ctx).text());
    EXPECT_EQ(unlocked["username"], "alice");
    EXPECT_FALSE(unlocked.contains("username_note"));
}

TEST_F(StartupTest, UnusableFileStartsWithoutConfigurationSilentlyAndKeepsTheReason) {
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::optional<std::string> reason;  // nullopt: no file at all
    };
    const std::vector<Case> cases = {
        {"missing", [] {}, std::nullopt},
        {"a folder in its place", [&] { fs::create_directories(file_); }, "Is a directory"},
        {"not UTF-8", [&] { write_file(file_, "[broker]\nbase_url = \"\xff\"\n"); },
         "stream did not contain valid UTF-8"},
        {"not TOML", [&] { write_file(file_, "[broker]\npassword = hunter2\n"); },
         "invalid TOML syntax at line 2, column 12"},
        {"no broker table", [&] { write_file(file_, "theme = \"blood\"\n"); },
         "missing field `broker` at line 1, column 1"},
        {"unknown broker type", [&] { write_file(file_, "[broker]\nbroker_type = \"ibkrr\"\nbase_url = \"u\"\n"); },
         "unknown variant `ibkrr`, expected `dxtrade` or `ibkr` at line 2, column 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(root_ / "tallomir", ignored);
        c.prepare();
        StartupConfig startup = load_silently();
        EXPECT_FALSE(startup.config.has_value());
        EXPECT_EQ(startup.unreadable_reason, c.reason);
    }
}

TEST_F(StartupTest, StaleTemporaryFilesOfOurOwnPatternAreRemoved) {
    write_file(file_, "[broker]\nbase_url = \"b\"\n");
    const std::vector<std::string> stale = {".config.toml.a1B2c3", ".config.toml.ZZZZZZ"};
    const std::vector<std::string> kept = {".config.toml.short", ".config.toml.a1B2c3d", "config.toml.a1B2c3",
                                           ".config.toml.unreadable", ".other.toml.a1B2c3", "orders.db"};
    for (const auto& name : stale) write_file(root_ / "tallomir" / name, "username = \"x\"\n");
    for (const auto& name : kept) write_file(root_ / "tallomir" / name, "keep");
    load_silently();
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(root_ / "tallomir" / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(root_ / "tallomir" / name)) << name;
}

TEST(SetupTest, FirstRegisteredGuiStateStays) {
    shell::AppHandle app;
    Config first;
    first.broker.base_url = "first";
    Config second;
    second.broker.base_url = "second";
    setup_app(app, std::optional<Config>(first), nullptr);
    auto registered = app.state<GuiState>();
    setup_app(app, std::optional<Config>(second), nullptr);
    EXPECT_EQ(app.state<GuiState>(), registered);
    EXPECT_EQ(app.state<GuiState>()->config.get()->broker.base_url, "first");
}

// A broker whose disconnect is recorded and can be made to hang.
class RecordingBroker : public Broker {
public:
    std::string place_order(const std::string&, const std::string&, const std::string&, double, std::optional<double>,
                            const std::string&, const std::optional<std::string>&,
                            const std::optional<std::string>&) const override {
        return "";
    }
    std::string cancel_order(const std::string&, const std::string&) const override { return ""; }
    std::string close_position(const std::string&, const std::string&) const override { return ""; }
    std::vector<SymbolSuggestion> search_symbol(const std::string&) const override { return {}; }
    Instrument get_instrument_info(const std::string&) const override { return {}; }
    void switch_account(const std::string&) const override {}
    void subscribe_quotes(const std::vector<std::string>&) const override {}
    event::Positions get_positions() const override { return {}; }
    event::Orders get_orders() const override { return {}; }
    std::string broker_name() const override { return "recording"; }
    void request_order_history(std::int64_t, std::int64_t) const override {}
    void disconnect() const override {
        ++disconnects;
        if (hang) release.wait();
    }

    bool hang = false;
    mutable std::atomic<int> disconnects{0};
    mutable std::latch release{1};
};

TEST(ShutdownTest, StopsDisconnectsAndWaitsForTheQueuedOrders) {
    GuiState gui(std::nullopt, nullptr);
    auto broker = std::make_shared<RecordingBroker>();
    gui.broker.set(broker);
    gui.connected.set(true);
    auto [sender, receiver] = make_channel<OrderLogMessage>();
    gui.order_log_tx.set(sender);
    sender.send(OrderLogBatch{"ACC", {Order{}}});
    { auto dropped = std::move(sender); }

    std::atomic<int> written{0};
    std::thread logger([&, rx = std::move(receiver)]() mutable {
        while (auto message = rx.recv()) {
            if (std::holds_alternative<OrderLogBatch>(*message)) {
                std::this_thread::sleep_for(50ms);  // a slow disk
                written += static_cast<int>(std::get<OrderLogBatch>(*message).orders.size());
            } else {
                std::get<OrderLogStop>(*message).written->set_value();
                return;
            }
        }
    });
    shut_down(gui);
    EXPECT_EQ(written, 1);  // the batch queued before the stop is on disk when shut_down returns
    EXPECT_TRUE(gui.stop_requested.get());
    EXPECT_FALSE(gui.connected.get());
    EXPECT_EQ(gui.broker.get(), nullptr);
    EXPECT_FALSE(gui.order_log_tx.get().has_value());
    EXPECT_EQ(broker->disconnects, 1);
    logger.join();
}

TEST(ShutdownTest, WaitsNoLongerThanItsBounds) {
    GuiState gui(std::nullopt, nullptr);
    auto broker = std::make_shared<RecordingBroker>();
    broker->hang = true;
    gui.broker.set(broker);
    auto [sender, receiver] = make_channel<OrderLogMessage>();  // a logger that never reads
    gui.order_log_tx.set(std::move(sender));

    const auto start = std::chrono::steady_clock::now();
    shut_down(gui, {.broker_disconnect = 100ms, .order_log_drain = 100ms});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    broker->release.count_down();
}

TEST(ShutdownTest, GoneLoggerDoesNotDelay) {
    GuiState gui(std::nullopt, nullptr);
    {
        auto [sender, receiver] = make_channel<OrderLogMessage>();
        gui.order_log_tx.set(std::move(sender));
    }  // the logger has ended: its receiver is gone
    const auto start = std::chrono::steady_clock::now();
    shut_down(gui, {.broker_disconnect = 5s, .order_log_drain = 5s});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace tallomir
