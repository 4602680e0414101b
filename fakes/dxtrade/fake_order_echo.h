#pragma once
// How the fake back end's book moves when it acts on a request or the quote moves, and what its stream then
// reports: an order working at its limit, or filled at the quote (a market order; a limit order once the
// quote reaches it, when it is placed or later; nothing fills in a symbol without a quote); a fill moves the
// position in its symbol, opening or closing it; a cancel turns a working order CANCELED; a position close
// fills a closing market order for the whole position.

#include "fake_dxtrade.h"
#include "fake_quotes.h"
#include "fake_stream.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallomir::fake {

// The one rule for a fill: the price an order fills at against `quote`, nothing when it does not fill. A buy
// fills at the ask, when it is a MARKET order or a LIMIT whose price the ask is at or below; a sell at the
// bid, when it is a MARKET order or a LIMIT whose price the bid is at or above. Other types never fill.
std::optional<double> fill_price(const std::string& side, const std::string& type, std::optional<double> limit,
                                 std::optional<FakeQuote> quote);

// The ORDERS record of `taken`: filled as fill_price() says, else WORKING.
nlohmann::json echoed_order(const TakenOrder& taken, std::optional<FakeQuote> quote, std::int64_t now_ms);

// Applies `action` to `book` and gives the envelopes the stream sends for it (ORDERS with the changed order,
// POSITIONS with the account's whole position list after a fill). Nothing for a cancel of an order the book
// does not hold or holds final, or a close of a position it does not hold. An order in a symbol without a
// quote is not filled, it works (a position close too).
std::vector<std::string> apply_action(FakeAccountBook& book, const BackEndAction& action, const FakeQuotes& quotes,
                                      std::int64_t now_ms);

// Fills the book's working orders that `quotes` now reach and moves their positions; gives the envelopes the
// stream sends for them (per account: ORDERS with the filled orders, then POSITIONS), none when nothing filled.
std::vector<std::string> fill_reached_orders(FakeAccountBook& book, const FakeQuotes& quotes, std::int64_t now_ms);

}  // namespace tallomir::fake
