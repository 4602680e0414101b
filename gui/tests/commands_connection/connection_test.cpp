// connect and disconnect with a scripted broker and event stream: the order of what the page receives,
// what stays in GuiState, and how one connection's end never reaches the next.

#include "commands/connection.h"
#include "eventually.h"
#include "fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <future>
#include <thread>

namespace tallomir::testing {
namespace {

using commands::CommandContext;
using commands::ConnectOptions;
using ::testing::ElementsAre;

// One scripted broker connection, as the connector hands it out.
struct Scripted {
    // Shared pointers, so a Scripted copied into the connector still shares this broker and stream
    // control with the test, which inspects them after connect.
    std::shared_ptr<FakeBroker> broker = std::make_shared<FakeBroker>();
    std::shared_ptr<FakeEventStream::Control> stream = std::make_shared<FakeEventStream::Control>();
    // The connector returns this as the broker's own snapshot; account A1 unless a test replaces
    // it.
    AppState snapshot = snapshot_for("A1");
};

// Each test gets a fresh TestApp with a default Config, and a temporary folder for orders.db.
struct ConnectionTest : ::testing::Test {
    TestApp t;
    TempDir dir;
    // The base_url of each config the connector was called with, so a test can check that no
    // connect was tried.
    std::vector<std::string> connector_calls;
    std::vector<OrderLogSender> loggers;  // a copy of each logger's sender, to wait for its end

    // "main" matches the label of the RecordingWindow that TestApp adds.
    CommandContext ctx() const { return {t.app, t.gui, "main"}; }

    ConnectOptions options_for(const Scripted& s) {
        ConnectOptions options;
        // Takes `s` by copy; each call hands out a new FakeEventStream over the same shared
        // control.
        options.connect_broker = [s, this](const Config& config) {
            connector_calls.push_back(config.broker.base_url);
            return BrokerConnection{s.snapshot, s.broker, std::make_unique<FakeEventStream>(s.stream)};
        };
        // Every connection in a test logs into the same orders.db in the test's folder.
        options.db_path = [path = dir.path() / "orders.db"] { return path; };
        // The real logger; the test waits for its end before its folder goes away.
        options.start_order_logger = [this](std::filesystem::path db_path, OrderLogFailureReport report) {
            OrderLogSender tx = start_order_logger(std::move(db_path), std::move(report));
            // Kept so wait_for_loggers can queue a stop behind the connection's own stop and wait
            // for the thread to finish with the database.
            loggers.push_back(tx);
            return tx;
        };
        // Short, so a forwarder's wait for the next event ends soon after its connection stops.
        options.forwarder.event_wait = std::chrono::milliseconds(20);
        return options;
    }

    commands::CommandResult connect(const Scripted& s) { return connect_with(ctx(), options_for(s)); }

    // Lets every logger end and waits until each has closed its database.
    void wait_for_loggers() {
        for (OrderLogSender& logger : loggers) {
            // A promise dropped unread still makes its future ready, with a broken_promise error,
            // so the wait below is ready whether the logger handled the stop or discarded it.
            auto written = std::make_shared<std::promise<void>>();
            auto closed = written->get_future();
            // Queued behind the stop of its connection, it is dropped unread once the logger has closed.
            logger.send(OrderLogStop{std::move(written)});
            { OrderLogSender gone = std::move(logger); }
            // Up to 30 s per logger; the test's own copy of the sender has just been dropped, so
            // the channel can close once the connection's copy is gone too.
            EXPECT_EQ(closed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        }
        // Emptied so a second call, as TearDown makes after a test that already waited, sends
        // nothing to finished loggers.
        loggers.clear();
    }

    void TearDown() override {
        // Disconnect first, so the connection's own stop reaches each logger before the one
        // wait_for_loggers queues.
        commands::disconnect(ctx());
        wait_for_loggers();
    }
};

// Waits until the stream's forwarder has let go of its channel.
bool forwarder_ended(FakeEventStream::Control& stream) {
    // Polls every 2 ms for up to 2500 passes, about 5 s, stopping early once no receiver holds the
    // channel or the sender is gone.
    for (int i = 0; i < 2500 && stream.receiver_alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return !stream.receiver_alive();
}

TEST_F(ConnectionTest, ConnectTellsThePageInOrderThenStartsTheForwarder) {
    Scripted s;
    s.broker->positions = [] { return std::vector<Position>{position("p1", 2)}; };
    // connect must clear this, as checked below.
    t.gui->stop_requested.set(true);  // left over from an earlier disconnect

    const auto result = connect(s);

    ASSERT_TRUE(result.ok()) << result.text();
    EXPECT_EQ(result.text(), "null");
    const auto emitted = t.window->emitted();
    // A status emit, then a state from the broker's snapshot, then another state after the refresh
    // has asked for positions, orders and history.
    ASSERT_THAT(t.window->names(), ElementsAre("connection-status", "state-update", "state-update"));
    EXPECT_EQ(emitted[0].payload.dump(), R"({"account":"A1","connected":true,"status":"Connected"})");
    EXPECT_TRUE(emitted[1].payload["state"]["positions"].empty());  // the broker's own snapshot
    EXPECT_EQ(emitted[2].payload["state"]["positions"].size(), 1u);  // after the refresh
    EXPECT_THAT(s.broker->calls(), ElementsAre("get_positions", "get_orders", ::testing::StartsWith("request_order_history")));

    EXPECT_TRUE(t.gui->connected.get());
    EXPECT_FALSE(t.gui->stop_requested.get());
    // A connected GuiState holds the order logger's sender.
    EXPECT_TRUE(t.gui->order_log_tx.get().has_value());
    EXPECT_EQ(t.gui->broker.get()->broker_name(), "fake");

    // The forwarder now carries the stream's events to the page.
    ASSERT_TRUE(s.stream->wait_started());
    // With three emits so far, this event's state-update is the fourth.
    s.stream->send(event::Orders{"A1", {order("o1", 1)}});
    ASSERT_TRUE(t.window->wait_for_count(4));
    EXPECT_EQ(t.window->emitted()[3].payload["state"]["orders"][0]["orderId"], "o1");
}

TEST_F(ConnectionTest, WithoutAConfigurationNothingIsTried) {
    // TestApp given nullopt has no Config, which connect must refuse before calling the connector.
    TestApp bare(std::nullopt);
    Scripted s;
    const auto result = connect_with({bare.app, bare.gui, "main"}, options_for(s));
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.text(), "No config loaded. Press Escape to configure.");
    EXPECT_TRUE(connector_calls.empty());
    EXPECT_TRUE(bare.window->emitted().empty());

    // A config.toml that exists but could not be read says why, and where.
    bare.gui->config_unreadable.set("invalid TOML syntax at line 3, column 12");
    EXPECT_EQ(connect_with({bare.app, bare.gui, "main"}, options_for(s)).text(),
              "config.toml could not be read: invalid TOML syntax at line 3, column 12. Press Escape to configure.");
    EXPECT_TRUE(connector_calls.empty());
}

TEST_F(ConnectionTest, AFailedBrokerConnectChangesNothing) {
    struct Case {
        std::function<void()> fail;
        std::string answer;
    };
    // A CoreError comes back after "Connection failed: "; any other exception from the connector
    // comes back as a task join error around its what() text.
    const Case cases[] = {
        {[] { throw CoreError::login("bad password"); }, "Connection failed: login failed: bad password"},
        {[] { throw std::runtime_error("boom"); }, "Task join error: task panicked: boom"},
    };
    for (const Case& c : cases) {
        ConnectOptions options = options_for(Scripted{});
        // Both cases throw from c.fail(), so the return only satisfies the lambda's return type.
        options.connect_broker = [&c](const Config&) -> BrokerConnection {
            c.fail();
            return {};
        };
        const auto result = connect_with(ctx(), options);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.text(), c.answer);
        EXPECT_TRUE(t.window->emitted().empty());
        EXPECT_FALSE(t.gui->broker.get());
        EXPECT_FALSE(t.gui->state.get());
        // get_state shows no connection, with a null account and state.
        EXPECT_EQ(commands::get_state(ctx()).text(), R"({"connected":false,"account":null,"state":null})");
    }
}

TEST_F(ConnectionTest, AnOrderLogThatCannotBeSetUpGivesTheNewBrokerBackAndChangesNothing) {
    // One error object, thrown by copy, so the expected answer can be built from its what().
    const std::system_error refused(std::make_error_code(std::errc::resource_unavailable_try_again));
    struct Case {
        std::function<void(ConnectOptions&)> break_it;
        std::string answer;
    };
    const Case cases[] = {
        {[](ConnectOptions& o) { o.db_path = []() -> std::filesystem::path { throw CoreError::config("Cannot determine APPDATA directory"); }; },
         "Failed to determine DB path: config error: Cannot determine APPDATA directory"},
        {[&refused](ConnectOptions& o) { o.start_order_logger = [&refused](std::filesystem::path, OrderLogFailureReport) -> OrderLogSender { throw refused; }; },
         std::string("Failed to start order logger: Failed to spawn order-logger thread: ") + refused.what()},
        // orders.db cannot be created: the connection is refused rather than trading unrecorded.
        {[this](ConnectOptions& o) { o.db_path = [path = dir.path() / "plain-file" / "orders.db"] { return path; }; },
         "Order log unavailable: Failed to create DB directory: Not a directory"},
        {[this](ConnectOptions& o) { o.db_path = [path = dir.path() / "a-folder"] { return path; }; },
         "Order log unavailable: Failed to open orders DB: unable to open database file"},
    };
    // Sets up the last two cases: a plain file where a directory must be made, and a directory
    // where orders.db must be opened as a file.
    std::ofstream(dir.path() / "plain-file") << "x";
    std::filesystem::create_directory(dir.path() / "a-folder");
    for (const Case& c : cases) {
        Scripted s;
        ConnectOptions options = options_for(s);
        // Each case breaks one step of setting up the order log, a step taken after the broker has
        // connected.
        c.break_it(options);

        const auto result = connect_with(ctx(), options);

        EXPECT_EQ(result.text(), c.answer);
        // The new broker is disconnected exactly once rather than kept.
        EXPECT_EQ(s.broker->count("disconnect"), 1);
        // A zero timeout: the stream must not have been started at all.
        EXPECT_FALSE(s.stream->wait_started(std::chrono::milliseconds(0)));
        EXPECT_TRUE(t.window->emitted().empty());
        EXPECT_FALSE(t.gui->broker.get());
        EXPECT_FALSE(t.gui->state.get());
        EXPECT_FALSE(t.gui->connected.get());
    }
}

// A write that fails later (a full disk, here a trigger that refuses rows) is shown on the page's status
// line once, and again only after a batch was written whole in between.
TEST_F(ConnectionTest, AnOrderLogWriteFailureIsShownOnThePageOnce) {
    // The test creates orders.db itself before connecting, so its trigger is already in place when
    // the logger writes.
    const auto db_path = dir.path() / "orders.db";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
        // The trigger aborts each insert whose order_id starts with "bad", with a full disk's
        // message, so failures are chosen row by row.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, logged_at TEXT, "
                               "account_id TEXT, order_id TEXT, order_chain_id TEXT, version INTEGER, instrument TEXT, "
                               "side TEXT, order_type TEXT, status TEXT, final_status INTEGER, quantity REAL, "
                               "limit_price REAL, average_price REAL, filled_quantity REAL, tif TEXT, issue_time TEXT, "
                               "transaction_time TEXT, raw_json TEXT, UNIQUE(order_id, version));"
                               "CREATE TRIGGER refuse BEFORE INSERT ON orders WHEN NEW.order_id LIKE 'bad%' "
                               "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // The rows of order `id` as another reader sees them.
    auto rows_of = [&](const std::string& id) {
        sqlite3* db = nullptr;
        // A separate read-only connection on each call sees only committed rows; the count is -1
        // if the query gives no row.
        sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM orders WHERE order_id = ?1", -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        int count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return count;
    };
    auto written = [&](const std::string& id) {
        // Polls every 5 ms for up to 3000 passes, about 15 s, until exactly one row of the order
        // is seen.
        for (int i = 0; i < 3000 && rows_of(id) != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return rows_of(id) == 1;
    };
    // The payloads of all status-message emits so far, in order.
    auto status_messages = [&] {
        std::vector<std::string> texts;
        for (const auto& e : t.window->emitted())
            if (e.event == "status-message") texts.push_back(e.payload.get<std::string>());
        return texts;
    };
    Scripted s;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(connect(s).ok());
    ASSERT_TRUE(s.stream->wait_started());

    // Three batches: the first refuses bad1 but writes ok1, the second refuses all it holds, the
    // third is written whole.
    s.stream->send(event::Orders{"A1", {order("bad1", 1), order("ok1", 1)}});
    s.stream->send(event::Orders{"A1", {order("bad2", 1)}});
    s.stream->send(event::Orders{"A1", {order("ok2", 1)}});
    ASSERT_TRUE(written("ok2"));  // batches are written in order: both failures are behind us
    EXPECT_EQ(rows_of("ok1"), 1);
    // A pass tells of its refused rows after its commit, so the rows can be seen before the message.
    const std::string full = "Order log write failed: database or disk is full";
    ASSERT_TRUE(test::eventually([&] { return !status_messages().empty(); }, std::chrono::seconds(30)));
    // bad1 and bad2 fail in consecutive batches with no whole batch between them, so only one
    // message.
    EXPECT_EQ(status_messages(), std::vector<std::string>{full});

    // ok2's batch was written whole after the last failure, so refusing bad3 shows the message
    // again.
    s.stream->send(event::Orders{"A1", {order("bad3", 1)}});
    s.stream->send(event::Orders{"A1", {order("ok3", 1)}});
    ASSERT_TRUE(written("ok3"));
    ASSERT_TRUE(test::eventually([&] { return status_messages().size() >= 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(status_messages(), (std::vector<std::string>{full, full}));
    // Stops the logger and waits for it before reading stderr, so its output is complete.
    commands::disconnect(ctx());
    wait_for_loggers();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("[order-logger] insert error: database or disk is full"));
}

TEST_F(ConnectionTest, DisconnectStopsEverythingOnceAndKeepsTheSnapshot) {
    Scripted s;
    ConnectOptions options = options_for(s);
    std::optional<Receiver<OrderLogMessage>> order_log;
    // A bare channel in place of the real logger, so the test reads what disconnect sends to it.
    options.start_order_logger = [&order_log](std::filesystem::path, OrderLogFailureReport) {
        auto [tx, rx] = make_channel<OrderLogMessage>();
        order_log.emplace(std::move(rx));
        return std::move(tx);
    };
    ASSERT_TRUE(connect_with(ctx(), options).ok());
    ASSERT_TRUE(s.stream->wait_started());

    const auto result = commands::disconnect(ctx());

    EXPECT_EQ(result.text(), "null");
    EXPECT_EQ(s.broker->count("disconnect"), 1);
    // The stop is the only message: the receive below finds the channel closed, not another
    // message.
    auto stop_message = order_log->try_recv();
    ASSERT_TRUE(stop_message.has_value());
    EXPECT_TRUE(std::holds_alternative<OrderLogStop>(*stop_message));
    EXPECT_TRUE(std::holds_alternative<RecvClosed>(order_log->recv_for(std::chrono::seconds(0))));  // sender dropped
    const auto emitted = t.window->emitted();
    EXPECT_EQ(emitted.back().event, "connection-status");
    EXPECT_EQ(emitted.back().payload.dump(), R"({"account":null,"connected":false,"status":"Disconnected"})");
    EXPECT_FALSE(t.gui->broker.get());
    EXPECT_FALSE(t.gui->connected.get());
    // stop_requested stays set until the next connect clears it.
    EXPECT_TRUE(t.gui->stop_requested.get());
    // The last state is kept after disconnect and still names account A1.
    EXPECT_EQ(t.gui->state.get()->current_account_id(), "A1");
    EXPECT_TRUE(forwarder_ended(*s.stream));
    EXPECT_EQ(t.window->emitted().size(), emitted.size());  // the forwarder's end is not reported as a loss
}

TEST_F(ConnectionTest, DisconnectWithoutAConnectionStillTellsThePage) {
    EXPECT_EQ(commands::disconnect(ctx()).text(), "null");
    EXPECT_THAT(t.window->names(), ElementsAre("connection-status"));
    // Even with no broker, disconnect sets stop_requested and emits one status.
    EXPECT_TRUE(t.gui->stop_requested.get());
}

TEST_F(ConnectionTest, AQuickReconnectLeavesOnlyTheNewForwarder) {
    // One pass disconnects explicitly between the connects; the other lets the second connect
    // replace a live connection.
    for (const bool disconnect_between : {true, false}) {
        SCOPED_TRACE(disconnect_between ? "disconnect, then connect" : "connect while connected");
        Scripted first, second;
        second.snapshot = snapshot_for("B2");
        ConnectOptions first_options = options_for(first);
        first_options.forwarder.event_wait = std::chrono::seconds(5);  // the old forwarder sits in its wait
        ASSERT_TRUE(connect_with(ctx(), first_options).ok());
        ASSERT_TRUE(first.stream->wait_started());

        if (disconnect_between) commands::disconnect(ctx());
        ASSERT_TRUE(connect(second).ok());
        ASSERT_TRUE(second.stream->wait_started());
        // Either way the first broker is disconnected exactly once, by disconnect or by the second
        // connect.
        EXPECT_EQ(first.broker->count("disconnect"), 1);
        // Counted here; only the second stream's event may add to this.
        const std::size_t emits = t.window->emitted().size();

        // The old stream's event reaches its forwarder, which finds its connection stopped and drops it.
        first.stream->send(event::Accounts{account("A1"), {account("A1")}});
        EXPECT_TRUE(forwarder_ended(*first.stream));
        second.stream->send(event::Positions{"B2", {position("b", 1)}});
        ASSERT_TRUE(t.window->wait_for_count(emits + 1));

        const auto emitted = t.window->emitted();
        // Exactly one more emit: the old stream's accounts event added none.
        ASSERT_EQ(emitted.size(), emits + 1);
        EXPECT_EQ(emitted.back().payload["state"]["current_account"]["id"], "B2");
        EXPECT_TRUE(t.gui->connected.get());
        // Disconnected so the next pass starts with no connection.
        commands::disconnect(ctx());
        t.window->emitted();
    }
}

TEST_F(ConnectionTest, AnOrderThatEndedWhileTheConnectionWasDownEndsAtTheNextConnect) {
    Scripted first;
    // The snapshot and the broker's order list both hold order w, so it is still listed and not
    // ended.
    first.snapshot.orders = {order("w", 1)};
    first.broker->orders = [] { return std::vector<Order>{order("w", 1)}; };
    ASSERT_TRUE(connect(first).ok());
    EXPECT_EQ(first.broker->count("ended_orders chain-w"), 0) << "still listed";

    // The next connection's TWS no longer lists it.
    Scripted second;
    // This broker's get_orders gives the default empty list, so w from the kept state is no longer
    // listed and is passed to ended_orders; this fake returns it cancelled.
    second.broker->ended = [](const std::vector<Order>& gone) {
        std::vector<Order> out;
        for (Order o : gone) {
            o.status = "CANCELLED";
            out.push_back(std::move(o));
        }
        return out;
    };
    ASSERT_TRUE(connect(second).ok());
    // The call record carries w's chain id, "chain-w".
    EXPECT_EQ(second.broker->count("ended_orders chain-w"), 1);
    const auto orders = t.gui->state.get()->orders;
    ASSERT_EQ(orders.size(), 1u);
    // The final record takes the place of the working order in the state.
    EXPECT_EQ(orders[0].status, "CANCELLED");
}

TEST_F(ConnectionTest, ALostStreamMarksTheConnectionDown) {
    Scripted s;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(connect(s).ok());
    ASSERT_TRUE(s.stream->wait_started());

    // Drops the sending end with a reason, which the stream then gives as its end reason.
    s.stream->close("the broker closed the connection");
    ASSERT_TRUE(t.window->wait_for_count(4));
    ::testing::internal::GetCapturedStderr();

    // The fourth emit, after connect's three, puts the reason after "Disconnected: ".
    EXPECT_EQ(t.window->emitted()[3].payload.dump(),
              R"({"account":null,"connected":false,"status":"Disconnected: the broker closed the connection"})");
    EXPECT_FALSE(t.gui->connected.get());
}

}  // namespace
}  // namespace tallomir::testing
