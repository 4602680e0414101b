#include "order_log.h"

#include "config/config_file.h"
#include "diag.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace tallomir {

namespace {

constexpr const char* kCreateTable = R"(CREATE TABLE IF NOT EXISTS orders (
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
        );)";

constexpr const char* kInsertOrder = R"(INSERT OR REPLACE INTO orders (
            account_id, order_id, order_chain_id, version,
            instrument, side, order_type, status, final_status,
            quantity, limit_price, average_price, filled_quantity,
            tif, issue_time, transaction_time, raw_json
        ) VALUES (
            ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17
        ))";

constexpr int kBusyTimeoutMs = 5000;

using SetupError = OrderLogSetupError;

// One prepared statement; finalized with its owner.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            std::string message = sqlite3_errmsg(db);
            sqlite3_finalize(stmt_);
            throw std::runtime_error(message);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    // The bind helpers give SQLite's error text on failure.
    void bind(int index, const std::string& text) {
        check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    }
    void bind(int index, const std::optional<std::string>& text) {
        if (text) bind(index, *text);
        else bind_null(index);
    }
    void bind(int index, const std::optional<std::int64_t>& value) {
        if (value) check(sqlite3_bind_int64(stmt_, index, *value));
        else bind_null(index);
    }
    void bind(int index, const std::optional<double>& value) {
        if (value) check(sqlite3_bind_double(stmt_, index, *value));
        else bind_null(index);
    }
    void bind(int index, const std::optional<bool>& value) {
        if (value) check(sqlite3_bind_int(stmt_, index, *value ? 1 : 0));
        else bind_null(index);
    }

    // Steps once and expects the statement to finish (for inserts).
    void run_to_done() {
        const int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) check(rc);
    }

    // Steps through every row the statement answers (for pragmas whose answer is not looked at).
    void run_through_rows() {
        int rc;
        while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) check(rc);
    }

    // Ready for the next row: the last step's state and the bound values are cleared.
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

private:
    void bind_null(int index) { check(sqlite3_bind_null(stmt_, index)); }
    void check(int rc) {
        if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// The logger's connection, closed with its owner (statements first).
class Database {
public:
    // Opened as a plain file name: a path that starts with "/" or "./" is never taken for a URI, even
    // where SQLite has URI names switched on.
    explicit Database(const std::filesystem::path& path) {
        const std::string name = path.is_absolute() ? path.string() : (std::filesystem::path(".") / path).string();
        // Created here first so that it is private to the user; SQLite gives the WAL files the same mode.
        // Should this fail, the open below reports why.
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        const int rc = sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            throw SetupError("Failed to open orders DB: " + message);
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() {
        insert_.reset();
        sqlite3_close(db_);
    }

    // Runs one of our own constant statements; SetupError carries `what` and SQLite's text.
    void execute(const char* sql, const char* what) {
        try {
            Statement(db_, sql).run_through_rows();
        } catch (const std::runtime_error& error) {
            throw SetupError(std::string(what) + error.what());
        }
    }

    // Statement-level failures leave an open transaction as it was; some (a full disk) roll it back.
    bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

    // The insert statement, prepared on first use and kept for the life of the connection.
    Statement& insert_statement() {
        if (!insert_) insert_.emplace(db_, kInsertOrder);
        return *insert_;
    }

private:
    sqlite3* db_ = nullptr;
    std::optional<Statement> insert_;
};

// Folders, open, WAL, table; the first failure throws SetupError and leaves `db` closed.
void set_up_database(std::optional<Database>& db, const std::filesystem::path& db_path) {
    if (db_path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(db_path.parent_path(), error);
        if (error) throw SetupError("Failed to create DB directory: " + error.message());
    }
    db.emplace(db_path);
    try {
        db->execute("PRAGMA journal_mode=WAL;", "Failed to set WAL mode: ");
        db->execute(kCreateTable, "Failed to create orders table: ");
    } catch (...) {
        db.reset();
        throw;
    }
}

void insert_order(Statement& insert, const std::string& account_id, const Order& order) {
    insert.bind(1, account_id);
    insert.bind(2, order.order_id);
    insert.bind(3, order.order_chain_id);
    insert.bind(4, order.version);
    insert.bind(5, order.instrument);
    insert.bind(6, order.side);
    insert.bind(7, order.order_type);
    insert.bind(8, order.status);
    insert.bind(9, order.final_status);
    insert.bind(10, order.quantity);
    insert.bind(11, order.limit_price);
    insert.bind(12, order.average_price);
    insert.bind(13, order.filled_quantity);
    insert.bind(14, order.tif);
    insert.bind(15, order.issue_time);
    insert.bind(16, order.transaction_time);
    insert.bind(17, serialize_order(order));
    insert.run_to_done();
}

// Writes each order of the batch; a row that fails is skipped and the rest go on. Gives the errors.
std::vector<std::string> write_rows(Statement& insert, const OrderLogBatch& batch) {
    std::vector<std::string> errors;
    for (const Order& order : batch.orders) {
        try {
            insert_order(insert, batch.account_id, order);
        } catch (const std::runtime_error& error) {
            errors.emplace_back(error.what());
        }
        insert.reset();
    }
    return errors;
}

// One batch in one transaction: one commit instead of one per row. Should SQLite roll the transaction
// back (a full disk) or the commit fail, the rows are written again one by one, so that every row the
// database can still take is kept. Gives the errors that cost rows.
std::vector<std::string> write_batch(Database& db, const OrderLogBatch& batch) {
    Statement* insert = nullptr;
    try {
        insert = &db.insert_statement();
    } catch (const std::runtime_error& error) {
        return {error.what()};
    }
    try {
        db.execute("BEGIN", "");
        std::vector<std::string> errors = write_rows(*insert, batch);
        if (db.in_transaction()) {
            db.execute("COMMIT", "");
            return errors;
        }
    } catch (const SetupError&) {
        if (db.in_transaction()) {
            try {
                db.execute("ROLLBACK", "");
            } catch (const SetupError&) {
            }
        }
    }
    return write_rows(*insert, batch);
}

}  // namespace

std::filesystem::path order_log_db_path() { return config_path().replace_filename("orders.db"); }

void log_orders(const OrderLogSender& sender, const std::string& account_id, const std::vector<Order>& orders) {
    if (orders.empty()) return;
    sender.send(OrderLogBatch{account_id, orders});  // a logger that has ended drops it
}

namespace {

// Writes batches until the stop message or until every sender is gone, then closes the database.
void write_until_stopped(OrderLogReceiver receiver, std::optional<Database>& db, const std::filesystem::path& db_path,
                         const OrderLogFailureReport& report) {
    diag_line("[order-logger] started, db={}", db_path.string());

    bool failure_shown = false;
    std::shared_ptr<std::promise<void>> stop_written;
    while (std::optional<OrderLogMessage> message = receiver.recv()) {
        if (auto* batch = std::get_if<OrderLogBatch>(&*message)) {
            const std::vector<std::string> errors = write_batch(*db, *batch);
            for (const std::string& error : errors) diag_line("[order-logger] insert error: {}", error);
            if (errors.empty()) {
                failure_shown = false;
            } else if (!std::exchange(failure_shown, true) && report) {
                report("Order log write failed: " + errors.front());
            }
            continue;
        }
        stop_written = std::get<OrderLogStop>(*message).written;
        break;
    }
    diag_line("[order-logger] shutting down");
    db.reset();
    { OrderLogReceiver gone = std::move(receiver); }  // what is sent from now on is never read
    if (stop_written) stop_written->set_value();
}

}  // namespace

void run_order_logger(OrderLogReceiver receiver, std::filesystem::path db_path, OrderLogFailureReport report) {
    std::optional<Database> db;
    try {
        set_up_database(db, db_path);
    } catch (const SetupError& error) {
        { OrderLogReceiver gone = std::move(receiver); }  // later batches are refused at their send
        diag_line("[order-logger] thread error: {}", error.what());
        return;
    }
    write_until_stopped(std::move(receiver), db, db_path, report);
}

OrderLogSender start_order_logger(std::filesystem::path db_path, OrderLogFailureReport report) {
    // The connection is opened here and from then on used by the logger thread alone.
    auto db = std::make_shared<std::optional<Database>>();
    set_up_database(*db, db_path);
    auto [sender, receiver] = make_channel<OrderLogMessage>();
    std::thread thread([receiver = std::move(receiver), db, db_path = std::move(db_path),
                        report = std::move(report)]() mutable {
        write_until_stopped(std::move(receiver), *db, db_path, report);
    });
    pthread_setname_np(thread.native_handle(), "order-logger");
    thread.detach();
    return std::move(sender);
}

}  // namespace tallomir
