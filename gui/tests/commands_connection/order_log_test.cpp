// The order log against a real SQLite file, read back with the C API.

#include "captured_stderr.h"
#include "eventually.h"
#include "fixtures.h"
#include "joined_thread.h"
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
#include <atomic>
#include <condition_variable>
#include <mutex>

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
    sqlite3_busy_timeout(db, 5000);  // a live logger may hold the write lock for a moment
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

// Watches the connections that other threads open on one database file while it lives (the logger's, not
// the test's own), through SQLite's auto-extension hook: counts their commits and rollbacks, and can cap
// the file's size in pages, so that a write that needs another page fails as on a full disk.
class ConnectionWatch {
public:
    explicit ConnectionWatch(std::filesystem::path db_path, std::optional<int> max_pages = std::nullopt)
        : db_path_(std::move(db_path)), max_pages_(max_pages), test_thread_(std::this_thread::get_id()) {
        {
            std::lock_guard lock(mutex());
            current() = this;
        }
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&ConnectionWatch::on_open));
    }
    ~ConnectionWatch() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&ConnectionWatch::on_open));
        std::lock_guard lock(mutex());
        current() = nullptr;
    }
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    int commits() const { return commits_; }
    int rollbacks() const { return rollbacks_; }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static ConnectionWatch*& current() {
        static ConnectionWatch* watch = nullptr;
        return watch;
    }
    static int on_open(sqlite3* db, const char**, const void*) {
        std::lock_guard lock(mutex());
        ConnectionWatch* watch = current();
        const char* file = sqlite3_db_filename(db, "main");
        std::error_code error;
        if (!watch || std::this_thread::get_id() == watch->test_thread_ || !file ||
            !std::filesystem::equivalent(file, watch->db_path_, error))
            return SQLITE_OK;
        if (watch->max_pages_) {
            const std::string pragma = "PRAGMA max_page_count = " + std::to_string(*watch->max_pages_);
            sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_commit_hook(db, [](void* w) { ++static_cast<ConnectionWatch*>(w)->commits_; return 0; }, watch);
        sqlite3_rollback_hook(db, [](void* w) { ++static_cast<ConnectionWatch*>(w)->rollbacks_; }, watch);
        return SQLITE_OK;
    }

    std::filesystem::path db_path_;
    std::optional<int> max_pages_;
    std::thread::id test_thread_;
    std::atomic<int> commits_{0};
    std::atomic<int> rollbacks_{0};
};

// The texts the logger reports, as they come.
class ReportedTexts {
public:
    OrderLogFailureReport report() {
        return [this](const std::string& text) {
            {
                std::lock_guard lock(mutex_);
                texts_.push_back(text);
            }
            changed_.notify_all();
        };
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    // Waits (bounded) until `count` texts have come.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return texts_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
};

// Rows too big for the pages the database has left: each needs pages of its own.
std::vector<Order> big_orders(const std::vector<std::string>& ids) {
    std::vector<Order> orders;
    for (const std::string& id : ids) {
        Order o = order(id, 1);
        o.instrument = std::string(6000, 'I');
        orders.push_back(std::move(o));
    }
    return orders;
}

// A database holding the orders table and a ballast table of about a hundred pages, which the test drops
// to free space; gives the number of pages in use.
int database_with_ballast(const std::filesystem::path& db_path) {
    execute(db_path, std::string(kStoredSchema) + "; CREATE TABLE ballast(b); INSERT INTO ballast VALUES(zeroblob(400000));");
    return std::stoi(*query(db_path, "PRAGMA page_count").at(0).at(0));
}

// A real full disk (the database capped at the pages it has): the rows that fail are held, tried again on
// the next batch or after the retry time, and written once space is freed; the failure is told once, its
// end once; beyond the bound the oldest held rows are dropped, and that is told.
TEST(OrderLog, RowsThatFailOnAFullDiskAreHeldAndWrittenOnceThereIsSpace) {
    const std::string full = "Order log write failed: database or disk is full";
    struct Case {
        const char* name;
        bool retry_by_batch;  // else by the retry time
        std::size_t held_rows_limit;
        std::vector<std::string> expected_texts;
        std::vector<Row> expected_ids;
        const char* expected_err;
    };
    const Case cases[] = {
        {"next batch", true, 100, {full, "Order log writing again: 3 held rows written"},
         {{"a"}, {"b"}, {"c"}, {"d"}}, "[order-logger] insert error: database or disk is full\n"},
        {"retry time", false, 100, {full, "Order log writing again: 2 held rows written"},
         {{"a"}, {"b"}}, "[order-logger] insert error: database or disk is full\n"},
        {"bound", false, 1,
         {full, full + "; more than 1 rows waiting, the oldest are dropped",
          "Order log writing again: 1 held rows written; 1 rows were dropped"},
         {{"b"}}, "[order-logger] 1 held rows dropped: more than 1 rows waiting\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto db_path = dir.path() / "orders.db";
        const int pages = database_with_ballast(db_path);
        ConnectionWatch watch(db_path, pages);
        ReportedTexts reported;
        OrderLogOptions options;
        options.held_rows_limit = c.held_rows_limit;
        options.retry_every = c.retry_by_batch ? std::chrono::minutes(10) : std::chrono::milliseconds(1);

        auto [tx, rx] = make_channel<OrderLogMessage>();
        log_orders(tx, "A", big_orders({"a", "b"}));
        test::CapturedStderr captured;
        test::JoinedThread logger(
            [&, rx = std::move(rx)]() mutable { run_order_logger(std::move(rx), db_path, reported.report(), options); },
            [&] { stop_order_logger(tx, std::chrono::seconds(30)); });
        ASSERT_TRUE(reported.wait_for(1));
        const std::size_t held = std::min<std::size_t>(2, c.held_rows_limit);
        ASSERT_TRUE(test::eventually([&] { return tx.backlog() == held; }, std::chrono::seconds(30)));
        if (c.retry_by_batch) {
            const int before = watch.rollbacks();
            log_orders(tx, "A", big_orders({"c"}));
            // Tried with the held rows: the whole transaction fails, then the first row alone, which ends the
            // pass with c held. Space freed before that would let c be written as a new row, not a held one.
            ASSERT_TRUE(test::eventually([&] { return watch.rollbacks() > before + 1; }, std::chrono::seconds(30)));
        } else {
            const int before = watch.rollbacks();
            // tried again and again
            ASSERT_TRUE(test::eventually([&] { return watch.rollbacks() > before + 3; }, std::chrono::seconds(30)));
        }
        EXPECT_EQ(reported.texts().size(), c.expected_texts.size() - 1);  // told once, not per attempt

        execute(db_path, "DROP TABLE ballast");
        if (c.retry_by_batch) log_orders(tx, "A", big_orders({"d"}));
        ASSERT_TRUE(reported.wait_for(c.expected_texts.size()));
        stop_order_logger(tx, std::chrono::seconds(30));
        logger.join();
        const std::string err = captured.take();

        EXPECT_EQ(reported.texts(), c.expected_texts);
        EXPECT_EQ(query(db_path, "SELECT order_id FROM orders ORDER BY id"), c.expected_ids);
        EXPECT_THAT(err, HasSubstr(c.expected_err));
        EXPECT_THAT(err, HasSubstr("[" + std::string("order-logger] ") + c.expected_texts.back() + "\n"));
    }
}

// Rows still held when the logger stops are told on standard error with their number.
TEST(OrderLog, RowsStillHeldAtTheStopAreTold) {
    TempDir dir;
    const auto db_path = dir.path() / "orders.db";
    ConnectionWatch watch(db_path, database_with_ballast(db_path));
    ReportedTexts reported;
    auto [tx, rx] = make_channel<OrderLogMessage>();
    log_orders(tx, "A", big_orders({"a", "b", "c"}));
    tx.send(OrderLogStop{});
    ::testing::internal::CaptureStderr();
    std::thread logger([&, rx = std::move(rx)]() mutable { run_order_logger(std::move(rx), db_path, reported.report()); });
    logger.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[order-logger] 3 held rows not written: database or disk is full\n[order-logger] shutting down\n"));
    EXPECT_EQ(reported.texts(), std::vector<std::string>{"Order log write failed: database or disk is full"});
}

// A burst of one-order reports (the IBKR stream's shape) is written in one transaction per pass over what is
// queued, as one list of the same rows would be, not one per report.
TEST(OrderLog, WritesWhatIsQueuedInOneTransaction) {
    auto commits_for = [](const std::vector<std::vector<Order>>& batches) {
        TempDir dir;
        const auto db_path = dir.path() / "orders.db";
        ConnectionWatch watch(db_path);
        auto [tx, rx] = make_channel<OrderLogMessage>();
        for (const auto& orders : batches) log_orders(tx, "A", orders);
        tx.send(OrderLogStop{});
        std::thread logger([&, rx = std::move(rx)]() mutable {
            ::testing::internal::CaptureStderr();
            run_order_logger(std::move(rx), db_path);
            ::testing::internal::GetCapturedStderr();
        });
        logger.join();
        std::size_t rows = 0;
        for (const auto& orders : batches) rows += orders.size();
        EXPECT_EQ(query(db_path, "SELECT count(*) FROM orders"), (std::vector<Row>{{std::to_string(rows)}}));
        return watch.commits();
    };
    std::vector<Order> one_list;
    std::vector<std::vector<Order>> reports;
    for (int i = 0; i < 1000; ++i) {
        one_list.push_back(order("o" + std::to_string(i), 1));
        reports.push_back({one_list.back()});
    }
    const int for_one_list = commits_for({one_list});
    EXPECT_EQ(commits_for(reports), for_one_list);
    EXPECT_EQ(commits_for({std::vector<Order>(one_list.begin(), one_list.begin() + 400),
                           std::vector<Order>(one_list.begin() + 400, one_list.end())}),
              for_one_list);
}

// Closing waits for the logger only so long; what it leaves unwritten is told with the number of rows.
TEST(OrderLog, StoppingSaysHowManyRowsTheBoundLeftUnwritten) {
    auto [tx, rx] = make_channel<OrderLogMessage>();  // a logger that never comes to write
    log_orders(tx, "A", {order("1", 1), order("2", 1), order("3", 1)});
    log_orders(tx, "A", {order("4", 1), order("5", 1)});
    ::testing::internal::CaptureStderr();
    stop_order_logger(tx, std::chrono::milliseconds(20));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[order-logger] closed after 20 ms with 5 rows not written\n");

    // A logger that has ended keeps the close from waiting at all, and there is nothing to tell.
    { OrderLogReceiver gone = std::move(rx); }
    ::testing::internal::CaptureStderr();
    stop_order_logger(tx, std::chrono::hours(1));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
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

// orders.db and its WAL files hold the user's trades: private to the user like config.toml, also when an
// older database (or WAL files left by a program that ended without closing it) could be read by others.
TEST(OrderLog, TheDatabaseAndItsWalFilesArePrivate) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing" : "new");
        TempDir dir;
        const auto db_path = dir.path() / "orders.db";
        const mode_t old_mask = ::umask(022);
        sqlite3* older = nullptr;  // held open, so that its WAL files stay as it left them
        if (existing) {
            ASSERT_EQ(sqlite3_open(db_path.c_str(), &older), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(older, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            for (const char* suffix : {"", "-wal", "-shm"}) {
                struct stat info {};
                ASSERT_EQ(::stat((db_path.string() + suffix).c_str(), &info), 0) << suffix;
                ASSERT_EQ(info.st_mode & 0777, 0644u) << suffix;
            }
        }
        OrderLogSender tx = start_order_logger(db_path);
        log_orders(tx, "A", {order("1", 1)});
        ASSERT_TRUE(test::eventually([&] { return tx.backlog() == 0; }, std::chrono::seconds(30)));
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
        sqlite3_close(older);
    }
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
