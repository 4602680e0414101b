#pragma once
// How the fake back end reports an order it took on the stream: the order record of an ORDERS message,
// working at its limit, or filled at once for a market order.

#include "fake_dxtrade.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace tallomir::fake {

// The ORDERS record of `taken`: a MARKET order COMPLETED at `market_price`, any other order WORKING.
nlohmann::json echoed_order(const TakenOrder& taken, double market_price, std::int64_t now_ms);

}  // namespace tallomir::fake
