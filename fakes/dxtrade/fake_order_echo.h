#pragma once
// How the fake back end's book moves when it acts on a request, and what its stream then reports: an order
// working at its limit, or filled at once at the quote (a market order, or a limit order the quote already
// reached; nothing fills in a symbol without a quote); a fill moves the position in its symbol, opening or
// closing it; a cancel turns a working order CANCELED; a position close fills a closing market order for the
// whole position.

#include "fake_dxtrade.h"
#include "fake_stream.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallomir::fake {

// The ORDERS record of `taken`: filled at `market_price` when it is a MARKET order or a limit order the
// market price has reached (a buy at or above it, a sell at or below it), any other order WORKING; without a
// market price every order is WORKING.
nlohmann::json echoed_order(const TakenOrder& taken, std::optional<double> market_price, std::int64_t now_ms);

// Applies `action` to `book` and gives the envelopes the stream sends for it (ORDERS with the changed order,
// POSITIONS with the account's whole position list after a fill). Nothing for a cancel of an order the book
// does not hold or holds final, or a close of a position it does not hold. `prices` are the market prices by
// symbol; an order in a symbol without one is not filled, it works (a position close too).
std::vector<std::string> apply_action(FakeAccountBook& book, const BackEndAction& action,
                                      const std::map<std::string, double>& prices, std::int64_t now_ms);

}  // namespace tallomir::fake
