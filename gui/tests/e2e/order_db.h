#pragma once
// Reads orders.db back for the tests (the program itself never reads it).

#include <nlohmann/json.hpp>

#include <filesystem>

namespace tallomir::e2e {

// Every row of the `orders` table as an object keyed by column name, in id order. An empty array when
// the file or the table does not exist yet.
nlohmann::json read_order_rows(const std::filesystem::path& database);

}  // namespace tallomir::e2e
