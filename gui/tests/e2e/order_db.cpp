/*
 * Reads every row of the orders table back as JSON for the tests. The database handle and the
 * prepared statement are held in unique_ptrs with deleters that close and finalise them, so each
 * return or throw releases both. A missing file, or a statement that will not prepare, gives an
 * empty array, while a failed open or a failed step throws.
 */
#include "order_db.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace tallomir::e2e {

using nlohmann::json;

namespace {

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// Integers, floats and NULL keep their JSON types; every other column type is read as bytes into a
// string.
json column_value(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT: return sqlite3_column_double(statement, column);
    case SQLITE_NULL: return nullptr;
    default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        // The byte count sets the length, so text holding NUL bytes is kept whole.
        return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    }
}

}  // namespace

json read_order_rows(const std::filesystem::path& database) {
    json rows = json::array();
    if (!std::filesystem::exists(database)) return rows;
    sqlite3* raw = nullptr;
    // Read-write open so that the WAL written by the logger's connection is visible; nothing is written.
    if (sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // If opening fails before a handle exists, raw stays null and the message falls back to
        // "out of memory".
        std::string message = raw ? sqlite3_errmsg(raw) : "out of memory";
        sqlite3_close(raw);
        throw std::runtime_error("cannot open " + database.string() + ": " + message);
    }
    std::unique_ptr<sqlite3, CloseDb> db(raw);
    // A lock held by the logger's connection is waited on for up to 2000 ms before a step fails as
    // busy.
    sqlite3_busy_timeout(db.get(), 2000);
    sqlite3_stmt* prepared = nullptr;
    // Any prepare failure is treated as a missing table and gives an empty array.
    if (sqlite3_prepare_v2(db.get(), "SELECT * FROM orders ORDER BY id", -1, &prepared, nullptr) != SQLITE_OK) {
        return rows;  // no table yet
    }
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(prepared);
    const int columns = sqlite3_column_count(statement.get());
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        json row = json::object();
        for (int c = 0; c < columns; ++c) row[sqlite3_column_name(statement.get(), c)] = column_value(statement.get(), c);
        rows.push_back(std::move(row));
    }
    // The loop ends on any result other than a row; anything but SQLITE_DONE throws with SQLite's
    // message.
    if (step != SQLITE_DONE) throw std::runtime_error(std::string("reading orders: ") + sqlite3_errmsg(db.get()));
    return rows;
}

}  // namespace tallomir::e2e
