// connect, the stream, the order log and disconnect end to end against the fake DXtrade back end.

#include "commands/connection.h"
#include "config/credentials.h"
#include "dxtrade/connect.h"
#include "fake_dxtrade.h"
#include "fake_stream.h"
#include "fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

namespace tallomir::testing {
namespace {

using namespace std::chrono_literals;

DxTimings fast_timings() {
    DxTimings timings;
    timings.sync_first_phase = 1500ms;
    timings.sync_second_phase = 80ms;
    timings.sync_read_timeout = 200ms;
    timings.heartbeat = 150ms;
    timings.settle = 50ms;
    timings.connect_timeout = 5s;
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

TEST(DxTradeEndToEnd, ConnectStreamUpdatesOrderLogAndDisconnect) {
    const std::vector<std::string> accounts = {"default:1001", "default:1002"};
    fake::FakeDxTrade server;
    fake::FakeStream stream(server, fake::FakeAccountBook::sample(accounts));
    std::atomic<bool> send_update{false};
    stream.set_default_script([&](fake::StreamSession& session) {
        session.send_sync("5f0c3a52-1c1e-4a7b-9d7e-0a1b2c3d4e5f");
        bool sent = false;
        while (session.pause(10ms)) {
            if (send_update && !sent) {
                const nlohmann::json orders = nlohmann::json::array(
                    {{{"orderId", 77001}, {"orderChainId", 77001}, {"version", 2}, {"type", "LIMIT"},
                      {"status", "WORKING"}, {"side", "BUY"}, {"instrument", "AAPL"}, {"quantity", 5},
                      {"limitPrice", 180.5}}});
                sent = session.send_text(fake::stream_frame({fake::stream_envelope("ORDERS", "default:1001", orders)}));
            }
        }
    });

    TestApp t;
    Config config;
    config.broker.base_url = server.base_url();
    config.account.id = "default:1001";
    t.gui->config.set(config);
    auto secrets = std::make_shared<InMemorySecretStore>();
    save_credentials(*secrets, "trader", "secret");

    TempDir dir;
    const auto db_path = dir.path() / "orders.db";
    std::thread logger;
    commands::ConnectOptions options;
    options.connect_broker = [&](const Config& c) {
        DxConnectOptions dx;
        dx.secret_store = secrets;
        dx.trusted_ca_pem = server.ca_pem();
        dx.timings = fast_timings();
        return connect_dxtrade(c, dx);
    };
    options.db_path = [&] { return db_path; };
    options.start_order_logger = [&logger](std::filesystem::path path, OrderLogFailureReport) {
        auto [tx, rx] = make_channel<OrderLogMessage>();
        logger = std::thread([rx = std::move(rx), path]() mutable { run_order_logger(std::move(rx), path); });
        return std::move(tx);
    };
    options.forwarder.event_wait = 50ms;
    const commands::CommandContext ctx{t.app, t.gui, "main"};

    const auto result = commands::connect_with(ctx, options);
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

    send_update = true;
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
        for (const auto& e : t.window->emitted()) {
            if (e.event != "state-update") continue;
            for (const auto& o : e.payload["state"]["orders"]) seen = seen || o["orderId"] == "77001";
        }
        if (!seen) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(seen) << "the stream's order never reached the page";

    EXPECT_EQ(commands::disconnect(ctx).text(), "null");
    logger.join();
    EXPECT_EQ(t.window->emitted().back().payload["status"], "Disconnected");
    EXPECT_THAT(logged_orders(db_path), ::testing::Contains(std::pair<std::string, std::string>("default:1001", "77001")));
}

}  // namespace
}  // namespace tallomir::testing
