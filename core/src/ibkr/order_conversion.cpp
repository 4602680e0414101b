/*
 * Turns TWS order messages into the app's Order records: TWS status, order type and time-in-force
 * words become the app's own, and the sentinel values TWS writes for unset numbers become empty
 * optionals. convert_ibkr_order is the one builder; make_placed_ibkr_order wraps a just-sent order
 * as an open-order message and reuses it, and ibkr_order_key picks the key that names an order by
 * its order id or, for id 0, its perm id.
 */
#include "ibkr/order_conversion.h"

#include "ibkr/text_rules.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace tallomir {

namespace {

// Quantities: TWS also writes an unset quantity as the largest 32- or 64-bit integer.
std::optional<double> tws_quantity(double value) {
    // Compared as doubles: the 32-bit maximum converts exactly, and the 64-bit one rounds to 2^63,
    // the value an unset 64-bit quantity also arrives as.
    if (value == static_cast<double>(std::numeric_limits<std::int32_t>::max()) ||
        value == static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    // What passes on goes through tws_double, which also drops TWS's largest-double marker.
    return tws_double(value);
}

}  // namespace

std::string map_ibkr_status(std::string_view tws_status) {
    // Every stage before the order works at the exchange becomes PENDING.
    if (tws_status == "ApiPending" || tws_status == "PendingSubmit" || tws_status == "PreSubmitted") return "PENDING";
    if (tws_status == "Submitted") return "WORKING";
    if (tws_status == "Filled") return "FILLED";
    if (tws_status == "Cancelled" || tws_status == "ApiCancelled") return "CANCELLED";
    if (tws_status == "Inactive") return "REJECTED";
    // Any other TWS status is passed on through unicode_upper rather than refused.
    return unicode_upper(tws_status);
}

std::string map_ibkr_order_type(std::string_view tws_type) {
    if (tws_type == "MKT") return "MARKET";
    if (tws_type == "LMT") return "LIMIT";
    if (tws_type == "STP") return "STOP";
    if (tws_type == "STP LMT") return "STOP_LIMIT";
    // Unlisted types pass through unchanged, e.g. "TRAIL" stays "TRAIL".
    return std::string(tws_type);
}

std::string map_ibkr_time_in_force(std::string_view tws_tif) {
    if (tws_tif == "GTC" || tws_tif == "IOC" || tws_tif == "GTD") return std::string(tws_tif);
    // Any other value becomes DAY, e.g. "OPG" gives "DAY".
    return "DAY";
}

IbkrOrderKey ibkr_order_key(tws::OrderId order_id, std::int64_t perm_id) {
    // Order 0 with perm id 77 gives {0, 77}; order 12 gives {12, 0}, whatever its perm id.
    if (order_id == 0) return {0, perm_id};
    return {order_id, 0};
}

Order make_placed_ibkr_order(tws::OrderId order_id, const tws::Contract& contract, const tws::Order& order) {
    tws::OpenOrder sent;
    sent.order_id = order_id;
    sent.contract = contract;
    sent.order = order;
    Order result = convert_ibkr_order(sent, nullptr);
    // The status is cleared so that a placed record carries none until TWS reports one.
    result.status.reset();
    return result;
}

Order convert_ibkr_order(const tws::OpenOrder& open_order, const tws::OrderStatus* status) {
    const tws::Order& order = open_order.order;
    Order result;
    result.account = order.account;
    result.order_id = fmt::format("{}", open_order.order_id);
    // A hand-entered TWS order (id 0) is named by its permanent id, which no cancel can mistake for an
    // order id; otherwise the chain id is the order id.
    if (open_order.order_id == 0 && order.perm_id != 0) {
        result.order_chain_id = fmt::format("perm:{}", order.perm_id);
    } else {
        result.order_chain_id = result.order_id;
    }
    result.order_type = map_ibkr_order_type(order.order_type);
    result.instrument = open_order.contract.symbol;
    result.status = map_ibkr_status(status != nullptr ? status->status : open_order.state.status);
    // Any action other than "BUY" becomes SELL.
    result.side = order.action == "BUY" ? "BUY" : "SELL";
    result.tif = map_ibkr_time_in_force(order.tif);
    result.time_in_force = result.tif;
    result.quantity = tws_quantity(order.total_quantity);
    result.limit_price = tws_double(order.lmt_price);
    // Without a status the fill figures stay unset.
    if (status != nullptr) {
        result.filled_quantity = tws_quantity(status->filled);
        result.remaining_quantity = tws_quantity(status->remaining);
        const auto average = tws_double(status->avg_fill_price);
        // An average of zero or below stays unset.
        if (average && *average > 0.0) result.average_price = average;  // NaN fails the test too
    }
    return result;
}

}  // namespace tallomir
