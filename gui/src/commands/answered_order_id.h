#pragma once
// The id of the order a broker's answer names: DXtrade answers an order with {"orderId":..,"requestId":..};
// TWS's answers read "Order {id} submitted", "Order {id} sent; ..." or "Order {id} status unknown: ...".

#include <optional>
#include <string>
#include <string_view>

namespace tallomir::commands {

// None when the text names no order (a DXtrade close-position answer, an answer lost before it came).
std::optional<std::string> answered_order_id(std::string_view answer);

}  // namespace tallomir::commands
