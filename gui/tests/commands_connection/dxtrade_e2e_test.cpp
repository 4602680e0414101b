// connect, the stream, the order log and disconnect end to end against the fake DXtrade back end.

#include "commands/connection.h"
#include "config/credentials.h"
#include "dxtrade/connect.h"
#include "fake_dxtrade.h"
#include "fake_stream.h"
#include "eventually.h"
#include "fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <thread>

namespace tallomir::testing {
namespace {

using namespace std::chrono_literals;
using tallomir::test::eventually;

DxTimings fast_timings() {
    DxTimings timings;
    timings.sync_first_phase = 30s;  // only a bound: ends when the fake's ACCOUNTS frame arrives
    timings.sync_second_phase = 80ms;
    timings.sync_read_timeout = 200ms;
    timings.heartbeat = 150ms;
    timings.settle = 50ms;
    timings.connect_timeout = 30s;  // only a guard: a busy machine can take seconds over TLS
    timings.close_timeout = 500ms;
    return timings;
}

std::vector<std::pair<std::string, std::string>> logged_orders(const std::filesystem::path& db_path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT account_id, order_id FROM orders ORDER BY id", -1, &stmt, nullptr);
    std::vector<std::pair<std::string, std::string>> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                          reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// The program's connect against the fake back end, with its order log in a private folder.
class DxTradeEndToEnd : public ::testing::Test {
protected:
    commands::CommandResult connect() {
        Config config;
        config.broker.base_url = server.base_url();
        config.account.id = "default:1001";
        t.gui->config.set(config);
        save_credentials(*secrets, "trader", "secret");

        commands::ConnectOptions options;
        options.connect_broker = [this](const Config& c) {
            DxConnectOptions dx;
            dx.secret_store = secrets;
            dx.trusted_ca_pem = server.ca_pem();
            dx.timings = timings;
            return connect_dxtrade(c, dx);
        };
        options.db_path = [this] { return db_path; };
        options.start_order_logger = [this](std::filesystem::path path, OrderLogFailureReport) {
            auto [tx, rx] = make_channel<OrderLogMessage>();
            logger = std::thread([rx = std::move(rx), path]() mutable { run_order_logger(std::move(rx), path); });
            return std::move(tx);
        };
        options.forwarder.event_wait = 50ms;
        return commands::connect_with(ctx, options);
    }

    // Waits until a state with the order `order_id` has reached the page.
    bool page_shows_order(const std::string& order_id) {
        return eventually(
            [&] {
                for (const auto& e : t.window->emitted()) {
                    if (e.event != "state-update") continue;
                    for (const auto& o : e.payload["state"]["orders"]) {
                        if (o["orderId"] == order_id) return true;
                    }
                }
                return false;
            },
            5s);
    }

    void TearDown() override {
        commands::disconnect(ctx);
        if (logger.joinable()) logger.join();
    }

    DxTimings timings = fast_timings();
    const std::vector<std::string> accounts = {"default:1001", "default:1002"};
    fake::FakeDxTrade server;
    fake::FakeStream stream{server, fake::FakeAccountBook::sample(accounts)};
    TestApp t;
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    TempDir dir;
    const std::filesystem::path db_path = dir.path() / "orders.db";
    std::thread logger;
    const commands::CommandContext ctx{t.app, t.gui, "main"};
};

TEST_F(DxTradeEndToEnd, ConnectStreamUpdatesOrderLogAndDisconnect) {
    // Shared with the fake's session, which may still run after this body until the fixture stops the fake.
    const auto send_update = std::make_shared<std::atomic<bool>>(false);
    stream.set_default_script([send_update](fake::StreamSession& session) {
        session.send_sync("5f0c3a52-1c1e-4a7b-9d7e-0a1b2c3d4e5f");
        bool sent = false;
        while (session.pause(10ms)) {
            if (*send_update && !sent) {
                const nlohmann::json orders = nlohmann::json::array(
                    {{{"orderId", 77001}, {"orderChainId", 77001}, {"version", 2}, {"type", "LIMIT"},
                      {"status", "WORKING"}, {"side", "BUY"}, {"instrument", "AAPL"}, {"quantity", 5},
                      {"limitPrice", 180.5}}});
                sent = session.send_text(fake::stream_frame({fake::stream_envelope("ORDERS", "default:1001", orders)}));
            }
        }
    });

    const auto result = connect();
    ASSERT_TRUE(result.ok()) << result.text();
    auto emitted = t.window->emitted();
    ASSERT_GE(emitted.size(), 3u);
    EXPECT_EQ(emitted[0].payload.dump(), R"({"account":"default:1001","connected":true,"status":"Connected"})");
    EXPECT_EQ(emitted[1].payload["state"]["current_account"]["id"], "default:1001");
    // The refresh asked the back end for the day's order history.
    const auto history = server.requests_to("/api/orders/historyToOrders");
    ASSERT_EQ(history.size(), 1u);
    const std::int64_t from = std::stoll(history[0].query_param("from").value_or("0"));
    const std::int64_t to = std::stoll(history[0].query_param("to").value_or("0"));
    EXPECT_EQ(to - from, 86'400'000);

    *send_update = true;
    EXPECT_TRUE(page_shows_order("77001")) << "the stream's order never reached the page";

    EXPECT_EQ(commands::disconnect(ctx).text(), "null");
    logger.join();
    EXPECT_EQ(t.window->emitted().back().payload["status"], "Disconnected");
    EXPECT_THAT(logged_orders(db_path), ::testing::Contains(std::pair<std::string, std::string>("default:1001", "77001")));
}

// Ten clicks on Close while quotes stream: one closing order goes out, and the others name it and say why
// they did not. Its limit lies above the market, so it rests working.
TEST_F(DxTradeEndToEnd, OnePositionIsClosedOnceWhateverTheClicks) {
    stream.set_order_echo(true);
    stream.set_quote_period(20ms);
    ASSERT_TRUE(connect().ok());

    std::vector<commands::CommandResult> results;
    for (int click = 0; click < 10; ++click) results.push_back(commands::close_symbol_position(ctx, "aapl", 1.0, 195.0));
    ASSERT_TRUE(results[0].ok()) << results[0].text();
    const auto taken = server.taken_orders();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].body["quantity"], -100);  // a sell of the whole position
    const std::string close = "Close order " + std::to_string(taken[0].order_id) + " (SELL 100 AAPL LIMIT 195.00)";
    const std::string working = close + " is still working: cancel it or wait for its fill: nothing was sent";
    for (int click = 1; click < 10; ++click) {
        // Whether the stream has reported the order yet is a race the test does not decide.
        EXPECT_THAT(results[click].text(),
                    ::testing::AnyOf(close + " is not reported yet: nothing was sent", working));
    }

    // And after the stream has reported the closing order.
    ASSERT_TRUE(page_shows_order(std::to_string(taken[0].order_id)));
    EXPECT_EQ(commands::close_position(ctx, "P-AAPL-1", "AAPL").text(), working);
    EXPECT_EQ(server.taken_orders().size(), 1u);
    EXPECT_TRUE(server.requests_to("/api/positions/close").empty());
}

// A take-profit resting against a long position, placed from the order bar and known from the stream's
// report, never holds Close back: the trader can always get out.
TEST_F(DxTradeEndToEnd, ATakeProfitFromTheOrderBarDoesNotHoldCloseBack) {
    stream.set_order_echo(true);
    ASSERT_TRUE(connect().ok());
    ASSERT_TRUE(commands::place_order(ctx, {"AAPL", "SELL", "LIMIT", 50, 195.0, "DAY"}).ok());
    ASSERT_EQ(server.taken_orders().size(), 1u);
    ASSERT_TRUE(page_shows_order(std::to_string(server.taken_orders()[0].order_id)));

    const auto closed = commands::close_symbol_position(ctx, "AAPL", 1.0, std::nullopt);
    EXPECT_TRUE(closed.ok()) << closed.text();
    const auto taken = server.taken_orders();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].body["quantity"], -100);
    EXPECT_EQ(taken[1].body["legs"][0]["positionEffect"], "CLOSING");
}

// A stream lost by itself says why on the page; the program's own disconnect says only "Disconnected".
TEST_F(DxTradeEndToEnd, AStreamLostByItselfTellsThePageWhy) {
    timings.ping_after = 150ms;
    timings.silence_limit = 1500ms;
    enum class End { Silence, ServerClose, TcpDrop };
    const std::pair<End, std::string> cases[] = {
        {End::Silence, "Disconnected: no data from the broker for 1.5 s"},
        {End::ServerClose, "Disconnected: the broker closed the connection"},
        {End::TcpDrop, "Disconnected: the broker closed the connection"},
    };
    // Shared with the fake's sessions, which run on until the fixture stops the fake, after this body.
    struct Ending {
        std::atomic<int> how{-1};
        std::atomic<std::size_t> connection{0};  // the connection to end: an earlier, silent one pauses on
    };
    const auto ending = std::make_shared<Ending>();
    stream.set_default_script([ending](fake::StreamSession& session) {
        session.send_sync("5f0c3a52-1c1e-4a7b-9d7e-0a1b2c3d4e5f");
        while (session.pause(10ms)) {
            if (session.index() != ending->connection) continue;
            switch (ending->how.exchange(-1)) {
                case static_cast<int>(End::Silence): session.black_hole(); break;
                case static_cast<int>(End::ServerClose): session.close_stream(); return;
                case static_cast<int>(End::TcpDrop): session.drop(); return;
                default: break;
            }
        }
    });
    for (const auto& [how, status] : cases) {
        SCOPED_TRACE(status);
        ASSERT_TRUE(connect().ok());
        const std::size_t before = t.window->emitted().size();
        ending->connection = stream.connection_count() - 1;
        ending->how = static_cast<int>(how);
        nlohmann::json last;
        eventually(
            [&] {
                const auto emitted = t.window->emitted();
                for (std::size_t k = before; k < emitted.size(); ++k) {
                    if (emitted[k].event == "connection-status") last = emitted[k].payload;
                }
                return !last.is_null();
            },
            10s);
        EXPECT_EQ(last, nlohmann::json({{"connected", false}, {"account", nullptr}, {"status", status}}));
        commands::disconnect(ctx);
        if (logger.joinable()) logger.join();
        EXPECT_EQ(t.window->emitted().back().payload["status"], "Disconnected");
    }
}

}  // namespace
}  // namespace tallomir::testing
