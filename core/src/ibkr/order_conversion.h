#pragma once
// TWS open orders and order statuses turned into the system's Order record.

#include "model/records.h"
#include "tws/types.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tallomir {

// TWS status word -> system status word ("Submitted" -> "WORKING"; unknown words upper-cased).
std::string map_ibkr_status(std::string_view tws_status);

// TWS order type -> system type ("LMT" -> "LIMIT"; unknown types unchanged).
std::string map_ibkr_order_type(std::string_view tws_type);

// TWS time in force -> "GTC", "IOC", "GTD" or "DAY".
std::string map_ibkr_time_in_force(std::string_view tws_tif);

// One open order, with the latest status received for it when there is one (`status` may be null).
// A given status wins over the open order's own state.
Order convert_ibkr_order(const tws::OpenOrder& open_order, const tws::OrderStatus* status);

// The order record of an order this client placed, from what was sent (TWS has said nothing of it yet):
// id, chain id, account, type, symbol, side, time in force, quantity and limit price; no status.
Order make_placed_ibkr_order(tws::OrderId order_id, const tws::Contract& contract, const tws::Order& order);

// The key that tells orders apart. Orders entered by hand in TWS all arrive with order id 0; their
// permanent id tells them apart, so two of them never share a table entry.
using IbkrOrderKey = std::pair<std::int64_t, std::int64_t>;
IbkrOrderKey ibkr_order_key(tws::OrderId order_id, std::int64_t perm_id);
inline IbkrOrderKey ibkr_order_key(const tws::OpenOrder& order) {
    return ibkr_order_key(order.order_id, order.order.perm_id);
}
inline IbkrOrderKey ibkr_order_key(const tws::OrderStatus& status) {
    return ibkr_order_key(status.order_id, status.perm_id);
}

}  // namespace tallomir
