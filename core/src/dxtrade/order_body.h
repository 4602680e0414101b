#pragma once
// The JSON body of a DXtrade order (sent to the pre-check and as the order), keys in ascending order.

#include <optional>
#include <string>

namespace tallomir {

struct OrderBodyInput {
    std::string account_id;  // "" when there is no current account
    std::string request_id;
    std::string symbol;
    std::string side;  // "BUY" or "SELL"
    std::string order_type;
    double quantity = 0;
    std::optional<double> price;
    std::string tif;
    std::optional<std::string> position_effect;
    std::optional<std::string> instrument_id;
};

// Compact JSON: the quantity signed by the side ("SELL" negative), as an integer when it is a non-zero whole
// number; limitPrice only for LIMIT and STOP_LIMIT with a price; instrumentId only for a strict integer.
std::string order_body(const OrderBodyInput& input);
// `text` as a 64-bit integer when it is an optional sign and one or more ASCII digits within range.
std::optional<std::int64_t> strict_integer(const std::string& text);

}  // namespace tallomir
