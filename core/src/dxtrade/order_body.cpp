/*
 * Builds the order body as an nlohmann::json object and writes it with json_text; the default
 * nlohmann object keeps its keys sorted, which gives the ascending key order whatever order the
 * fields are set in. strict_integer decides whether an instrument id goes in at all.
 */
#include "dxtrade/order_body.h"

#include "util/json_writer.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tallomir {

// Examples: "+42" gives 42, "-9223372036854775808" gives the minimum, and "", "+", "12a" and
// "9223372036854775808" give nothing. The last fails because from_chars reports it out of range.
std::optional<std::int64_t> strict_integer(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse with the sign so that the most negative value still fits.
    std::string signed_text = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (error != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
    return value;
}

std::string order_body(const OrderBodyInput& input) {
    using json = nlohmann::json;
    json leg = json::object();
    if (input.instrument_id) {
        // A text id that is not a strict integer, such as "abc", leaves instrumentId out instead
        // of sending a string.
        if (auto id = strict_integer(*input.instrument_id)) leg["instrumentId"] = *id;
    }
    leg["positionEffect"] = input.position_effect.value_or("OPENING");
    leg["ratioQuantity"] = 1;
    leg["symbol"] = input.symbol;

    json order = json::object();
    order["accountId"] = input.account_id;
    order["directExchange"] = false;
    order["legs"] = json::array({leg});
    order["orderSide"] = input.side;
    order["orderType"] = input.order_type;
    order["requestId"] = input.request_id;
    order["timeInForce"] = input.tif;

    // The input's own sign is ignored: BUY with -3 sends 3, SELL with 2.5 sends -2.5, and any side
    // other than "SELL" counts as positive.
    const double magnitude = std::fabs(input.quantity);
    const double signed_quantity = input.side == "SELL" ? -magnitude : magnitude;
    // Zero always goes out as a floating value, for SELL a negative zero. Infinity also passes the
    // floor test and is clamped below.
    if (input.quantity != 0 && signed_quantity == std::floor(signed_quantity)) {
        constexpr double kMax = 9223372036854775807.0;  // 2^63: anything at or above is clamped
        // The double literal rounds to 2^63, which int64 cannot hold, so values at or beyond it
        // are clamped before the cast; for example, SELL 1e19 gives the int64 minimum.
        std::int64_t whole = signed_quantity >= kMax    ? std::numeric_limits<std::int64_t>::max()
                             : signed_quantity <= -kMax ? std::numeric_limits<std::int64_t>::min()
                                                        : static_cast<std::int64_t>(signed_quantity);
        order["quantity"] = whole;
    } else {
        order["quantity"] = signed_quantity;
    }
    // Any other order type, or a limit order without a price, sends no limitPrice.
    if ((input.order_type == "LIMIT" || input.order_type == "STOP_LIMIT") && input.price)
        order["limitPrice"] = *input.price;
    return json_text(order);
}

}  // namespace tallomir
