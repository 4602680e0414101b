#pragma once
// The order log: every order list the system receives is written, row by row, to the `orders` table of
// orders.db by the "order-logger" thread, which owns the database connection. Producers only queue.

#include "order_log_message.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tallomir {

// orders.db beside config.toml. Throws CoreError::Config when the settings folder cannot be determined.
std::filesystem::path order_log_db_path();

// Queues one batch (copies of the id and the list). An empty list sends nothing; a logger that is gone
// is ignored and the batch dropped.
void log_orders(const OrderLogSender& sender, const std::string& account_id, const std::vector<Order>& orders);

// The body of the "order-logger" thread: sets up the database (folders, open, WAL, table), then writes
// each batch until the stop message or until every sender is gone. Everything it reports goes to
// standard error.
void run_order_logger(OrderLogReceiver receiver, std::filesystem::path db_path);

// Creates the channel and starts the "order-logger" thread on it (detached). Throws std::system_error
// when the operating system refuses the thread.
OrderLogSender start_order_logger(std::filesystem::path db_path);

}  // namespace tallomir
