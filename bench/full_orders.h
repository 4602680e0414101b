/*
 * Builds order JSON in one fixed, fully populated shape, with every field worked out from the
 * order id and version, so the same arguments always give the same order. full_shape_order
 * computes the symbol, side, fill state, quantity and price once and uses them in both the single
 * leg and the order body, so the two agree. The symbol comes from kSymbols.
 */
#pragma once
// Orders as the DXtrade back end sends them in a busy account: every field set, one leg each, a mix of
// working and filled, opening and closing. Shared by the benchmarks so they all measure the same shape.

#include <nlohmann/json.hpp>

#include <string>

namespace tallomir::bench {

// Eight entries. full_shape_order indexes it with id % 8 and the stream bench uses n % 8 and
// indexes 0..7, so shrinking it would read past the end.
inline const char* const kSymbols[] = {"AAPL", "MSFT", "NVDA", "TSLA", "AMZN", "META", "GOOG", "AMD"};

inline nlohmann::json full_shape_order(const std::string& account, int id, int version) {
    const char* symbol = kSymbols[id % 8];
    // Every third version is filled. Versions 3 and 6 give COMPLETED with the whole quantity
    // filled; versions 1 and 2 stay WORKING with nothing filled.
    const bool filled = version % 3 == 0;
    const bool buy = id % 2 == 1;
    const double quantity = 100.0 + id % 5;
    // For id 12: quantity is 100 + 2 = 102, and price is 187.25 + 5 + 0.12 = 192.37.
    const double price = 187.25 + id % 7 + (id % 100) * 0.01;
    // For a non-negative id, minutes stay in 10..59, seconds in 10..58 and milliseconds in
    // 100..999, so each part has a fixed width without padding.
    const std::string time = "2026-12-14T14:" + std::to_string(10 + id % 50) + ":" + std::to_string(10 + id % 49) +
                             "." + std::to_string(100 + id % 900) + "Z";
    nlohmann::json leg = {{"instrument", symbol},
                          {"positionEffect", id % 4 < 2 ? "OPENING" : "CLOSING"},
                          {"price", price},
                          {"legRatio", 1.0},
                          {"quantity", quantity},
                          {"filledQuantity", filled ? quantity : 0.0},
                          {"remainingQuantity", filled ? 0.0 : quantity},
                          {"averagePrice", filled ? price - 0.01 : 0.0}};
    // A sell gets a negative top-level quantity, while its leg keeps the positive one.
    // lastFillTime is JSON null unless the order is filled.
    return {{"account", account},
            {"orderId", id},
            {"orderCode", "OC-" + std::to_string(id)},
            {"version", version},
            {"clientOrderId", "tallomir-bench-" + std::to_string(id)},
            {"actionCode", "NEW"},
            {"legCount", 1},
            {"type", "LIMIT"},
            {"instrument", symbol},
            {"status", filled ? "COMPLETED" : "WORKING"},
            {"finalStatus", filled},
            {"side", buy ? "BUY" : "SELL"},
            {"tif", "DAY"},
            {"legs", nlohmann::json::array({leg})},
            {"issueTime", time},
            {"transactionTime", time},
            {"orderChainId", id},
            {"quantity", buy ? quantity : -quantity},
            {"limitPrice", price},
            {"averagePrice", filled ? price - 0.01 : 0.0},
            {"filledQuantity", filled ? quantity : 0.0},
            {"remainingQuantity", filled ? 0.0 : quantity},
            {"timeInForce", "DAY"},
            {"instruments", {{symbol, {{"id", 3000 + id % 8}}}}},
            {"createdTime", 1765700100000 + id},
            {"modifiedTime", 1765700200000 + id},
            {"lastFillTime", filled ? nlohmann::json(1765700300000 + id) : nlohmann::json(nullptr)}};
}

}  // namespace tallomir::bench
