#include "order_log.h"

#include "config/config_file.h"
#include "diag.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <deque>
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

// A failed SQLite call: SQLite's text, and its primary result code.
struct SqliteError : std::runtime_error {
    SqliteError(int result, const std::string& text) : std::runtime_error(text), code(result & 0xff) {}
    int code;
};

// One prepared statement; finalized with its owner.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); rc != SQLITE_OK) {
            std::string message = sqlite3_errmsg(db);
            sqlite3_finalize(stmt_);
            throw SqliteError(rc, message);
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
        if (rc != SQLITE_OK) throw SqliteError(rc, sqlite3_errmsg(db_));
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
        // Created here first so that it is private to the user, and an older file made so; SQLite gives new
        // WAL files the database's mode, older ones are made private too. Should this fail, the open below
        // reports why.
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        for (const char* suffix : {"", "-wal", "-shm"}) make_owner_only(name + suffix);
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
            run(sql);
        } catch (const SqliteError& error) {
            throw SetupError(std::string(what) + error.what());
        }
    }

    // Runs one of our own constant statements. Throws SqliteError.
    void run(const char* sql) { Statement(db_, sql).run_through_rows(); }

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

// One order to write, with the account it was reported for.
struct LogRow {
    std::string account_id;
    Order order;
    std::uint64_t batch = 0;  // the list it came in
    bool held = false;        // an earlier write failed it
};

void insert_row(Statement& insert, const LogRow& row) {
    const Order& order = row.order;
    insert.bind(1, row.account_id);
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

// A row the database refuses for what it holds is given up; any other failure is the database's own (full,
// locked, read-only, an I/O error) and the row waits for the next attempt.
bool refuses_the_row(int code) {
    return code == SQLITE_CONSTRAINT || code == SQLITE_MISMATCH || code == SQLITE_TOOBIG || code == SQLITE_RANGE;
}

// What one write of the pending rows came to. Rows leave the pending list from its front, written or given
// up, in order.
struct WriteOutcome {
    std::size_t held_written = 0;  // rows written that an earlier write had failed
    std::vector<std::pair<std::size_t, std::string>> refused;  // per row given up: its place, the error
    std::optional<std::string> failure;   // the database's own: the rows from there on still wait
};

// Every pending row in one transaction, one commit. When the transaction as a whole fails (SQLite gave it
// up, say for a full disk, or the commit failed), nothing of it is written and the error is thrown.
void write_in_one_transaction(Database& db, Statement& insert, std::deque<LogRow>& pending, WriteOutcome& outcome) {
    WriteOutcome attempt;
    std::vector<bool> refused(pending.size(), false);
    try {
        db.run("BEGIN");
        for (std::size_t i = 0; i < pending.size(); ++i) {
            try {
                insert_row(insert, pending[i]);
            } catch (const SqliteError& error) {
                insert.reset();
                if (!refuses_the_row(error.code) || !db.in_transaction()) throw;
                refused[i] = true;
                attempt.refused.emplace_back(i, error.what());
                continue;
            }
            insert.reset();
        }
        db.run("COMMIT");
    } catch (const SqliteError&) {
        if (db.in_transaction()) {
            try {
                db.run("ROLLBACK");
            } catch (const SqliteError&) {
            }
        }
        throw;
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (!refused[i] && pending[i].held) ++attempt.held_written;
    }
    pending.clear();
    outcome = std::move(attempt);
}

// Each row in a transaction of its own, so that every row the database can take now is kept; the first
// failure of the database's own stops it.
void write_one_by_one(Statement& insert, std::deque<LogRow>& pending, WriteOutcome& outcome) {
    for (std::size_t place = 0; !pending.empty(); ++place) {
        try {
            insert_row(insert, pending.front());
            insert.reset();
            if (pending.front().held) ++outcome.held_written;
        } catch (const SqliteError& error) {
            insert.reset();
            if (!refuses_the_row(error.code)) {
                outcome.failure = error.what();
                return;
            }
            outcome.refused.emplace_back(place, error.what());
        }
        pending.pop_front();
    }
}

// Writes the pending rows: one transaction for all of them, and when that fails as a whole, row by row,
// unless another connection holds the database (each row would wait out the busy timeout again).
WriteOutcome write_pending(Database& db, std::deque<LogRow>& pending) {
    WriteOutcome outcome;
    Statement* insert = nullptr;
    try {
        insert = &db.insert_statement();
    } catch (const SqliteError& error) {
        outcome.failure = error.what();
        return outcome;
    }
    try {
        write_in_one_transaction(db, *insert, pending, outcome);
    } catch (const SqliteError& error) {
        if (error.code == SQLITE_BUSY || error.code == SQLITE_LOCKED) outcome.failure = error.what();
        else write_one_by_one(*insert, pending, outcome);
    }
    return outcome;
}

// The logger thread's rows: what it has received and not yet written, and what it has told of them. Rows
// that fail for the database's own reason are held (at most `held_rows_limit`, the oldest go first) and
// written again with the next rows or by the next retry.
class RowKeeper {
public:
    RowKeeper(Database& db, OrderLogReceiver& receiver, const OrderLogFailureReport& report,
              const OrderLogOptions& options)
        : db_(db), receiver_(receiver), report_(report), options_(options) {}

    void take(OrderLogBatch batch) {
        ++batches_taken_;
        for (Order& order : batch.orders) pending_.push_back(LogRow{batch.account_id, std::move(order), batches_taken_});
    }

    bool holding() const { return !pending_.empty(); }

    void write() {
        if (pending_.empty()) return;
        std::vector<std::uint64_t> batch_of;
        batch_of.reserve(pending_.size());
        for (const LogRow& row : pending_) batch_of.push_back(row.batch);
        const WriteOutcome outcome = write_pending(db_, pending_);
        const std::size_t consumed = batch_of.size() - pending_.size();
        receiver_.settle(consumed);
        held_written_ += outcome.held_written;
        if (pending_.empty() && (held_written_ > 0 || dropped_ > 0)) {
            std::string text = fmt::format("Order log writing again: {} held rows written", held_written_);
            if (dropped_ > 0) text += fmt::format("; {} rows were dropped", dropped_);
            diag_line("[order-logger] {}", text);
            if (report_) report_(text);
            held_written_ = 0;
            dropped_ = 0;
            shown_.reset();
        }
        tell_batches(batch_of, consumed, outcome);
        if (outcome.failure) hold(*outcome.failure);
    }

    // At the end: what could not be written is told on standard error.
    void give_up() const {
        if (!pending_.empty())
            diag_line("[order-logger] {} held rows not written: {}", pending_.size(), shown_.value_or(""));
    }

private:
    // Rows given up are told list by list, as they came: a list with a refused row tells its failure (once),
    // a list written whole after it ends that, so that a later failure is told again.
    void tell_batches(const std::vector<std::uint64_t>& batch_of, std::size_t consumed, const WriteOutcome& outcome) {
        std::size_t next = 0;
        for (std::size_t first = 0; first < consumed;) {
            std::size_t end = first;
            while (end < batch_of.size() && batch_of[end] == batch_of[first]) ++end;
            bool refused = false;
            for (; next < outcome.refused.size() && outcome.refused[next].first < end; ++next) {
                diag_line("[order-logger] insert error: {}", outcome.refused[next].second);
                if (!refused) show_failure(outcome.refused[next].second, false);
                refused = true;
            }
            if (!refused && end <= consumed && !outcome.failure) shown_.reset();
            first = end;
        }
    }

    void hold(const std::string& reason) {
        for (LogRow& row : pending_) row.held = true;
        const bool new_reason = show_failure(reason, true);
        if (pending_.size() <= options_.held_rows_limit) return;
        const std::size_t drop = pending_.size() - options_.held_rows_limit;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(drop));
        receiver_.settle(drop);
        diag_line("[order-logger] {} held rows dropped: more than {} rows waiting", drop, options_.held_rows_limit);
        if ((dropped_ == 0 || new_reason) && report_)
            report_(fmt::format("Order log write failed: {}; more than {} rows waiting, the oldest are dropped",
                                reason, options_.held_rows_limit));
        dropped_ += drop;
    }

    // Tells of a failure once until the reason changes or a write succeeds whole; true when told.
    bool show_failure(const std::string& reason, bool with_line) {
        if (shown_ == reason) return false;
        shown_ = reason;
        if (with_line) diag_line("[order-logger] insert error: {}", reason);
        if (report_) report_("Order log write failed: " + reason);
        return true;
    }

    Database& db_;
    OrderLogReceiver& receiver_;
    const OrderLogFailureReport& report_;
    const OrderLogOptions& options_;
    std::deque<LogRow> pending_;
    std::uint64_t batches_taken_ = 0;
    std::optional<std::string> shown_;  // the failure told in this episode
    std::size_t held_written_ = 0;      // held rows written since the failure
    std::size_t dropped_ = 0;           // held rows given up since the failure
};

}  // namespace

std::filesystem::path order_log_db_path() { return config_path().replace_filename("orders.db"); }

void log_orders(const OrderLogSender& sender, const std::string& account_id, const std::vector<Order>& orders) {
    if (orders.empty()) return;
    sender.send(OrderLogBatch{account_id, orders});  // a logger that has ended drops it
}

namespace {

// Writes batches until the stop message or until every sender is gone, then closes the database. Each
// pass writes everything queued by then in one transaction; while rows are held, a pass also runs after
// `retry_every` without new rows.
void write_until_stopped(OrderLogReceiver receiver, std::optional<Database>& db, const std::filesystem::path& db_path,
                         const OrderLogFailureReport& report, const OrderLogOptions& options) {
    diag_line("[order-logger] started, db={}", db_path.string());

    RowKeeper rows(*db, receiver, report, options);
    std::shared_ptr<std::promise<void>> stop_written;
    bool open = true;
    while (open) {
        std::optional<OrderLogMessage> message;
        if (!rows.holding()) {
            message = receiver.recv();
            if (!message) break;
        } else {
            auto received = receiver.recv_for(options.retry_every);
            if (auto* value = std::get_if<OrderLogMessage>(&received)) message = std::move(*value);
            open = !std::holds_alternative<RecvClosed>(received);
        }
        for (; message; message = receiver.try_recv()) {
            if (auto* batch = std::get_if<OrderLogBatch>(&*message)) {
                rows.take(std::move(*batch));
                continue;
            }
            stop_written = std::get<OrderLogStop>(*message).written;  // what comes after it is never read
            open = false;
            break;
        }
        rows.write();
    }
    rows.give_up();
    diag_line("[order-logger] shutting down");
    db.reset();
    { OrderLogReceiver gone = std::move(receiver); }  // what is sent from now on is never read
    if (stop_written) stop_written->set_value();
}

}  // namespace

void run_order_logger(OrderLogReceiver receiver, std::filesystem::path db_path, OrderLogFailureReport report,
                      OrderLogOptions options) {
    std::optional<Database> db;
    try {
        set_up_database(db, db_path);
    } catch (const SetupError& error) {
        { OrderLogReceiver gone = std::move(receiver); }  // later batches are refused at their send
        diag_line("[order-logger] thread error: {}", error.what());
        return;
    }
    write_until_stopped(std::move(receiver), db, db_path, report, options);
}

OrderLogSender start_order_logger(std::filesystem::path db_path, OrderLogFailureReport report) {
    // The connection is opened here and from then on used by the logger thread alone.
    auto db = std::make_shared<std::optional<Database>>();
    set_up_database(*db, db_path);
    auto [sender, receiver] = make_channel<OrderLogMessage>();
    std::thread thread([receiver = std::move(receiver), db, db_path = std::move(db_path),
                        report = std::move(report)]() mutable {
        write_until_stopped(std::move(receiver), *db, db_path, report, OrderLogOptions{});
    });
    pthread_setname_np(thread.native_handle(), "order-logger");
    thread.detach();
    return std::move(sender);
}

void stop_order_logger(OrderLogSender sender, std::chrono::milliseconds bound) {
    auto written = std::make_shared<std::promise<void>>();
    auto finished = written->get_future();
    // A logger that has ended, or that drops the message, leaves the future ready at once.
    if (!sender.send(OrderLogStop{std::move(written)})) return;
    if (finished.wait_for(bound) == std::future_status::ready) return;
    diag_line("[order-logger] closed after {} ms with {} rows not written", bound.count(), sender.backlog());
}

}  // namespace tallomir
