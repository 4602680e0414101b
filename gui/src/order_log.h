#pragma once
// The order log: every order list the system receives is written to the `orders` table of orders.db by the
// "order-logger" thread, which owns the database connection; what is queued when it comes to write goes in
// one transaction. Rows the database cannot take now (a full disk) are held and written again. Producers
// only queue.

#include "order_log_message.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallomir {

// orders.db beside config.toml. Throws CoreError::Config when the settings folder cannot be determined.
std::filesystem::path order_log_db_path();

// Queues one batch (copies of the id and the list). An empty list sends nothing; a logger that is gone
// is ignored and the batch dropped.
void log_orders(const OrderLogSender& sender, const std::string& account_id, const std::vector<Order>& orders);

// Tells the user how writing goes, on the logger thread: "Order log write failed: {reason}" once per
// failure (again when the reason changes), and "Order log writing again: {n} held rows written" once the
// rows held meanwhile are all written.
using OrderLogFailureReport = std::function<void(const std::string& text)>;

struct OrderLogOptions {
    // Rows kept for another attempt while the database cannot take them; beyond, the oldest are dropped
    // (and that is told).
    std::size_t held_rows_limit = 50'000;
    // While rows are held, how long the logger waits for new rows before it tries them again.
    std::chrono::milliseconds retry_every{5000};
};

// orders.db could not be set up; what() is the set-up step's text, e.g. "Failed to open orders DB: {}".
struct OrderLogSetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The body of the "order-logger" thread: sets up the database (folders, open, WAL, table), then writes
// the batches until the stop message or until every sender is gone. Its lines go to standard error; how
// writing goes also goes to `report`. The channel's backlog counts the rows not yet written.
void run_order_logger(OrderLogReceiver receiver, std::filesystem::path db_path, OrderLogFailureReport report = {},
                      OrderLogOptions options = {});

// Sets up the database on the calling thread, so that a connection is never reported while its orders
// cannot be recorded, then creates the channel and starts the "order-logger" thread on it (detached).
// orders.db and its WAL files are made private to the user (0600 when new). Throws OrderLogSetupError, or
// std::system_error when the operating system refuses the thread.
OrderLogSender start_order_logger(std::filesystem::path db_path, OrderLogFailureReport report = {});

// Sends the stop message and waits at most `bound` for the logger to write what is queued before it. When
// the bound is reached first, says so on standard error with the number of rows not yet written.
void stop_order_logger(OrderLogSender sender, std::chrono::milliseconds bound);

}  // namespace tallomir
