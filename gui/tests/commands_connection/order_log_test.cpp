// The order log against a real SQLite file, read back with the C API.

#include "fixtures.h"
#include "order_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <future>
#include <regex>
#include <thread>

namespace tallomir::testing {
namespace {

using ::testing::HasSubstr;
using Row = std::vector<std::optional<std::string>>;  // NULL stays absent

// Every row of `sql` with each column as text, read through a connection of our own.
std::vector<Row> query(const std::filesystem::path& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::vector<Row> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        Row row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
                row.emplace_back();
            } else {
                row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
            }
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

void execute(const std::filesystem::path& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_close(db);
}

// Queues `messages`, then runs the logger on this thread to its end; gives what it wrote on stderr.
std::string run_logger(const std::filesystem::path& db_path, std::vector<OrderLogMessage> messages,
                       std::optional<OrderLogMessage> after_stop = std::nullopt) {
    auto [tx, rx] = make_channel<OrderLogMessage>();
    for (auto& m : messages) tx.send(std::move(m));
    if (after_stop) tx.send(std::move(*after_stop));
    ::testing::internal::CaptureStderr();
    run_order_logger(std::move(rx), db_path);
    return ::testing::internal::GetCapturedStderr();
}

OrderLogMessage batch(std::string account_id, std::vector<Order> orders) {
    return OrderLogBatch{std::move(account_id), std::move(orders)};
}

const char* const kStoredSchema = R"(CREATE TABLE orders (
            id               INTEGER PRIMARY KEY AUTOINCREMENT,
            logged_at        TEXT NOT NULL DEFAULT (datetime('now')),
            account_id       TEXT,
            order_id         TEXT,
            order_chain_id   TEXT,
            version          INTEGER,
            instrument       TEXT,
            side             TEXT,
            order_type       TEXT,
            status           TEXT,
            final_status     INTEGER,
            quantity         REAL,
            limit_price      REAL,
            average_price    REAL,
            filled_quantity  REAL,
            tif              TEXT,
            issue_time       TEXT,
            transaction_time TEXT,
            raw_json         TEXT,
            UNIQUE(order_id, version)
        ))";

TEST(OrderLog, CreatesFoldersTheTableInWalModeAndWritesEveryColumnOfARow) {
    TempDir dir;
    const auto db_path = dir.path() / "a" / "b" / "orders.db";
    Order full = order("o1", 3);
    full.account = "ACC-own";
    full.final_status = true;
    full.average_price = 101.25;
    full.filled_quantity = 4.0;
    full.remaining_quantity = 6.0;
    full.tif = "DAY";
    full.time_in_force = "GTC";
    full.issue_time = "2024-05-01T10:00:00Z";
    full.transaction_time = "2024-05-01T10:00:01Z";

    const std::string err = run_logger(db_path, {batch("ACC-1", {full}), OrderLogStop{}});

    EXPECT_EQ(err, "[order-logger] started, db=" + db_path.string() + "\n[order-logger] shutting down\n");
    EXPECT_EQ(query(db_path, "SELECT sql FROM sqlite_master WHERE name = 'orders'"), (std::vector<Row>{{kStoredSchema}}));
    EXPECT_EQ(query(db_path, "PRAGMA journal_mode"), (std::vector<Row>{{"wal"}}));

    const auto rows = query(db_path,
                            "SELECT id, account_id, order_id, order_chain_id, version, instrument, side, order_type, "
                            "status, final_status, quantity, limit_price, average_price, filled_quantity, tif, "
                            "issue_time, transaction_time, raw_json, logged_at, typeof(version), typeof(quantity) "
                            "FROM orders");
    ASSERT_EQ(rows.size(), 1u);
    const Row& r = rows[0];
    const Row expected_head = {"1",   "ACC-1", "o1",   "chain-o1", "3",    "AAPL", "BUY",  "LIMIT",
                               "WORKING", "1", "10.0", "101.5",    "101.25", "4.0", "DAY",
                               "2024-05-01T10:00:00Z", "2024-05-01T10:00:01Z"};
    EXPECT_EQ(Row(r.begin(), r.begin() + 17), expected_head);
    EXPECT_EQ(r[17], serialize_order(full));  // timeInForce lives only here
    EXPECT_THAT(*r[17], HasSubstr("\"timeInForce\":\"GTC\""));
    EXPECT_TRUE(std::regex_match(*r[18], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << *r[18];
    EXPECT_EQ(r[19], "integer");
    EXPECT_EQ(r[20], "real");
}

TEST(OrderLog, BindsAbsentValuesAsNullAndTheAccountIdAlwaysAsText) {
    TempDir dir;
    const auto db_path = dir.path() / "orders.db";
    Order bare;  // nothing reported at all
    Order done = order("o2", 1);
    done.final_status = false;

    run_logger(db_path, {batch("", {bare, done}), OrderLogStop{}});

    const auto rows = query(db_path,
                            "SELECT account_id, typeof(account_id), order_id, version, final_status, quantity, tif, "
                            "raw_json IS NULL FROM orders ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Row{"", "text", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "0"}));
    EXPECT_EQ(rows[1][4], "0");  // finalStatus false is 0, not NULL
}

TEST(OrderLog, ReplacesTheSameOrderIdAndVersionButKeepsEveryRowWithoutAVersion) {
    TempDir dir;
    const auto db_path = dir.path() / "orders.db";
    Order unversioned = order("o9", 0);
    unversioned.version.reset();
    Order changed = order("o1", 1);
    changed.status = "FILLED";

    run_logger(db_path, {batch("A", {order("o1", 1), unversioned}), batch("A", {changed, unversioned}),
                         batch("A", {order("o1", 2)}), OrderLogStop{}});

    EXPECT_EQ(query(db_path, "SELECT id, order_id, version, status FROM orders ORDER BY id"),
              (std::vector<Row>{{"2", "o9", std::nullopt, "WORKING"},
                                {"3", "o1", "1", "FILLED"},
                                {"4", "o9", std::nullopt, "WORKING"},
                                {"5", "o1", "2", "WORKING"}}));
}

TEST(OrderLog, AFailingRowIsReportedAndTheRestOfTheBatchStillWritten) {
    TempDir dir;
    const auto db_path = dir.path() / "orders.db";
    // A database that already holds the table is used as it is, here with a trigger that refuses one row.
    execute(db_path, std::string(kStoredSchema) +
                         "; CREATE TRIGGER refuse BEFORE INSERT ON orders WHEN NEW.order_id = 'bad' "
                         "BEGIN SELECT RAISE(ABORT, 'row refused'); END;");

    const std::string err = run_logger(
        db_path, {batch("A", {order("a", 1), order("bad", 1), order("c", 1)}), batch("A", {order("d", 1)}),
                  OrderLogStop{}});

    EXPECT_EQ(query(db_path, "SELECT order_id FROM orders ORDER BY id"), (std::vector<Row>{{"a"}, {"c"}, {"d"}}));
    EXPECT_THAT(err, HasSubstr("\n[order-logger] insert error: row refused\n[order-logger] shutting down\n"));
}

// A trigger that rolls back the whole transaction stands for SQLite giving up a transaction (a full disk):
// the batch is written again row by row, so every row the database can take is kept.
TEST(OrderLog, ALostTransactionIsWrittenAgainRowByRow) {
    TempDir dir;
    const auto db_path = dir.path() / "orders.db";
    execute(db_path, std::string(kStoredSchema) +
                         "; CREATE TRIGGER refuse BEFORE INSERT ON orders WHEN NEW.order_id = 'bad' "
                         "BEGIN SELECT RAISE(ROLLBACK, 'disk full'); END;");
    std::vector<std::string> shown;
    auto [tx, rx] = make_channel<OrderLogMessage>();
    tx.send(batch("A", {order("a", 1), order("bad", 1), order("c", 1)}));
    tx.send(batch("A", {order("d", 1)}));
    tx.send(OrderLogStop{});
    ::testing::internal::CaptureStderr();
    run_order_logger(std::move(rx), db_path, [&shown](const std::string& text) { shown.push_back(text); });
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(query(db_path, "SELECT order_id FROM orders ORDER BY id"), (std::vector<Row>{{"a"}, {"c"}, {"d"}}));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;  // started, one insert error, shutting down
    EXPECT_THAT(err, HasSubstr("[order-logger] insert error: disk full\n"));
    EXPECT_EQ(shown, std::vector<std::string>{"Order log write failed: disk full"});
}

// Counts the commits in the WAL file: each commit ends with a frame whose "database size after commit"
// field is set.
int wal_commits(const std::filesystem::path& db_path) {
    std::ifstream wal(db_path.string() + "-wal", std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(wal)), std::istreambuf_iterator<char>());
    if (bytes.size() < 32) return 0;
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
               (std::uint32_t(bytes[at + 2]) << 8) | std::uint32_t(bytes[at + 3]);
    };
    const std::size_t page_size = be32(8);
    int commits = 0;
    for (std::size_t frame = 32; frame + 24 + page_size <= bytes.size(); frame += 24 + page_size) {
        if (be32(frame + 4) != 0) ++commits;
    }
    return commits;
}

// One list of orders is one transaction: a thousand rows cost one commit, not a thousand.
TEST(OrderLog, WritesOneBatchInOneTransaction) {
    TempDir dir;
    const auto db_path = dir.path() / "orders.db";
    OrderLogSender tx = start_order_logger(db_path);
    std::vector<Order> orders;
    for (int i = 0; i < 1000; ++i) orders.push_back(order("o" + std::to_string(i), 1));

    auto rows = [&] { return query(db_path, "SELECT count(*) FROM orders"); };
    log_orders(tx, "A", {order("first", 1)});
    for (int i = 0; i < 3000 && rows() != std::vector<Row>{{"1"}}; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int before = wal_commits(db_path);
    ASSERT_GT(before, 0);
    log_orders(tx, "A", orders);
    for (int i = 0; i < 3000 && rows() != std::vector<Row>{{"1001"}}; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(rows(), std::vector<Row>{{"1001"}});
    EXPECT_EQ(wal_commits(db_path) - before, 1);

    auto written = std::make_shared<std::promise<void>>();
    auto finished = written->get_future();
    tx.send(OrderLogStop{written});
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// orders.db and its WAL files hold the user's trades: private to the user like config.toml.
TEST(OrderLog, ANewDatabaseAndItsWalFilesArePrivate) {
    TempDir dir;
    const auto db_path = dir.path() / "orders.db";
    const mode_t old_mask = ::umask(022);
    OrderLogSender tx = start_order_logger(db_path);
    log_orders(tx, "A", {order("1", 1)});
    for (int i = 0; i < 3000 && query(db_path, "SELECT count(*) FROM orders") != std::vector<Row>{{"1"}}; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat info {};
        ASSERT_EQ(::stat((db_path.string() + suffix).c_str(), &info), 0) << suffix;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
    }
    ::umask(old_mask);
    auto written = std::make_shared<std::promise<void>>();
    auto finished = written->get_future();
    tx.send(OrderLogStop{written});
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// Set-up happens before the logger starts, so the caller learns of a database that cannot be used.
TEST(OrderLog, StartingFailsWhenTheDatabaseCannotBeSetUp) {
    TempDir dir;
    std::ofstream(dir.path() / "plain-file") << "not a folder";
    try {
        start_order_logger(dir.path() / "plain-file" / "orders.db");
        ADD_FAILURE() << "started";
    } catch (const OrderLogSetupError& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to create DB directory: Not a directory");
    }
}

TEST(OrderLog, WritesWhatWasQueuedBeforeTheStopAndNothingAfterIt) {
    TempDir dir;
    const auto db_path = dir.path() / "orders.db";
    auto written = std::make_shared<std::promise<void>>();
    auto finished = written->get_future();

    const std::string err = run_logger(db_path, {batch("A", {order("1", 1)}), batch("A", {order("2", 1)}),
                                                 OrderLogStop{written}},
                                       batch("A", {order("late", 1)}));

    EXPECT_EQ(query(db_path, "SELECT order_id FROM orders ORDER BY id"), (std::vector<Row>{{"1"}, {"2"}}));
    EXPECT_THAT(err, ::testing::EndsWith("[order-logger] shutting down\n"));
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

TEST(OrderLog, EndsWhenEverySenderIsGoneAfterWritingTheQueue) {
    TempDir dir;
    const auto db_path = dir.path() / "orders.db";
    auto [tx, rx] = make_channel<OrderLogMessage>();
    log_orders(tx, "A", {order("1", 1)});
    log_orders(tx, "A", {});  // nothing to send
    { auto gone = std::move(tx); }

    ::testing::internal::CaptureStderr();
    run_order_logger(std::move(rx), db_path);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::EndsWith("[order-logger] shutting down\n"));
    EXPECT_EQ(query(db_path, "SELECT account_id, order_id FROM orders"), (std::vector<Row>{{"A", "1"}}));
}

TEST(OrderLog, ASetUpFailureIsReportedOnceAndLaterBatchesAreRefusedQuietly) {
    TempDir dir;
    std::ofstream(dir.path() / "plain-file") << "not a folder";
    std::filesystem::create_directories(dir.path() / "a-folder.db");
    struct Case {
        std::filesystem::path db_path;
        std::string error_start;
    };
    const Case cases[] = {
        {dir.path() / "plain-file" / "orders.db", "Failed to create DB directory: "},
        {dir.path() / "a-folder.db", "Failed to open orders DB: "},
    };
    for (const Case& c : cases) {
        auto [tx, rx] = make_channel<OrderLogMessage>();
        ::testing::internal::CaptureStderr();
        run_order_logger(std::move(rx), c.db_path);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, ::testing::StartsWith("[order-logger] thread error: " + c.error_start)) << c.db_path;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_FALSE(tx.send(OrderLogBatch{"A", {order("1", 1)}}));
    }
}

TEST(OrderLog, StartsANamedThreadThatWritesUntilItsStop) {
    TempDir dir;
    const auto db_path = dir.path() / "orders.db";
    ::testing::internal::CaptureStderr();
    OrderLogSender tx = start_order_logger(db_path);

    bool named = false;
    for (int attempt = 0; attempt < 200 && !named; ++attempt) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string comm;
            std::getline(std::ifstream(task.path() / "comm"), comm);
            named = named || comm == "order-logger";
        }
        if (!named) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(named);

    log_orders(tx, "A", {order("1", 1)});
    auto written = std::make_shared<std::promise<void>>();
    auto finished = written->get_future();
    tx.send(OrderLogStop{written});
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(query(db_path, "SELECT order_id FROM orders"), (std::vector<Row>{{"1"}}));
}

}  // namespace
}  // namespace tallomir::testing

namespace tallomir::testing {
namespace {

TEST(OrderLog, ARelativePathThatLooksLikeAUriIsAPlainFileName) {
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const std::filesystem::path db_path = "file:orders.db?mode=ro";
    run_logger(db_path, {batch("A", {order("1", 1)}), OrderLogStop{}});
    std::filesystem::current_path(previous);

    EXPECT_EQ(query(dir.path() / "file:orders.db?mode=ro", "SELECT order_id FROM orders"), (std::vector<Row>{{"1"}}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "orders.db"));
}

}  // namespace
}  // namespace tallomir::testing
