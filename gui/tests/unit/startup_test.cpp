#include "app.h"

#include "config/config_file.h"
#include "config/credentials.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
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
    std::optional<Config> load_silently() {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto config = load_startup_config(store_);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        return config;
    }

    fs::path root_;
    fs::path file_;
    std::optional<std::string> old_appdata_;
    std::shared_ptr<InMemorySecretStore> store_ = std::make_shared<InMemorySecretStore>();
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

TEST_F(StartupTest, CompleteLoginMovesToTheStoreAndOutOfTheFile) {
    write_file(file_, kWithLogin);
    const auto config = load_silently();
    ASSERT_TRUE(config.has_value());
    EXPECT_FALSE(config->broker.username.has_value());
    EXPECT_FALSE(config->broker.password.has_value());
    EXPECT_EQ(config->broker.base_url, "https://trade.example");

    EXPECT_EQ(load_credentials(*store_), (Credentials{"alice", "s3cret"}));
    const std::string rewritten = read_file(file_);
    EXPECT_EQ(rewritten.find("alice"), std::string::npos);
    EXPECT_EQ(rewritten.find("s3cret"), std::string::npos);
    EXPECT_EQ(rewritten.find("# my settings"), std::string::npos);  // written out anew
    // Otherwise whole: what was read (the defaulted hotkeys included) is what the file now holds.
    EXPECT_EQ(load_config(file_), *config);
    EXPECT_EQ(load_config(file_).hotkeys, default_hotkeys());
}

TEST_F(StartupTest, IncompleteLoginIsDroppedFromMemoryAndTheFileIsLeftAlone) {
    for (const char* broker : {"[broker]\nbase_url = \"b\"\nusername = \"alice\"\npassword = \"\"\n",
                               "[broker]\nbase_url = \"b\"\nusername = \"\"\npassword = \"pw\"\n",
                               "[broker]\nbase_url = \"b\"\nusername = \"alice\"\n"}) {
        write_file(file_, broker);
        const auto config = load_silently();
        ASSERT_TRUE(config.has_value()) << broker;
        EXPECT_FALSE(config->broker.username.has_value());
        EXPECT_FALSE(config->broker.password.has_value());
        EXPECT_EQ(read_file(file_), broker);
        EXPECT_EQ(store_->entry_count(), 0u);
    }
}

TEST_F(StartupTest, RefusingStoreLeavesTheLoginInTheFile) {
    write_file(file_, kWithLogin);
    store_->fail_all("the keyring is locked");
    const auto config = load_silently();
    ASSERT_TRUE(config.has_value());
    EXPECT_FALSE(config->broker.username.has_value());
    EXPECT_EQ(read_file(file_), kWithLogin);
}

TEST_F(StartupTest, UnusableFileStartsWithoutConfigurationAndSilently) {
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"missing", [] {}},
        {"a folder in its place", [&] { fs::create_directories(file_); }},
        {"not UTF-8", [&] { write_file(file_, "[broker]\nbase_url = \"\xff\"\n"); }},
        {"not TOML", [&] { write_file(file_, "[broker\n"); }},
        {"no broker table", [&] { write_file(file_, "theme = \"blood\"\n"); }},
        {"wrong type", [&] { write_file(file_, "[broker]\nbase_url = 5\n"); }},
    };
    for (const auto& [name, prepare] : cases) {
        std::error_code ignored;
        fs::remove_all(root_ / "tallomir", ignored);
        prepare();
        EXPECT_FALSE(load_silently().has_value()) << name;
    }
}

TEST(SetupTest, FirstRegisteredGuiStateStays) {
    shell::AppHandle app;
    Config first;
    first.broker.base_url = "first";
    Config second;
    second.broker.base_url = "second";
    setup_app(app, first, nullptr);
    auto registered = app.state<GuiState>();
    setup_app(app, second, nullptr);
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
    std::vector<Position> get_positions() const override { return {}; }
    std::vector<Order> get_orders() const override { return {}; }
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
