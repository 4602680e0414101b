#pragma once
// The order log: every order list the system receives is written, one list in one transaction, to the
// `orders` table of orders.db by the "order-logger" thread, which owns the database connection. Producers
// only queue.

#include "order_log_message.h"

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

// Tells the user that rows could not be written (say the disk is full): called on the logger thread with
// the text to show, once until a batch is written whole again.
using OrderLogFailureReport = std::function<void(const std::string& text)>;

// orders.db could not be set up; what() is the set-up step's text, e.g. "Failed to open orders DB: {}".
struct OrderLogSetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The body of the "order-logger" thread: sets up the database (folders, open, WAL, table), then writes
// each batch until the stop message or until every sender is gone. Its lines go to standard error; a
// write failure also goes to `report`.
void run_order_logger(OrderLogReceiver receiver, std::filesystem::path db_path, OrderLogFailureReport report = {});

// Sets up the database on the calling thread, so that a connection is never reported while its orders
// cannot be recorded, then creates the channel and starts the "order-logger" thread on it (detached).
// A new orders.db and its WAL files are private to the user (0600). Throws OrderLogSetupError, or
// std::system_error when the operating system refuses the thread.
OrderLogSender start_order_logger(std::filesystem::path db_path, OrderLogFailureReport report = {});

}  // namespace tallomir
