#pragma once
// What the desktop side reads off an order record, whichever broker reported it.

#include "model/records.h"

#include <optional>
#include <string>

namespace tallomir {

// An order that works no more: flagged final, or FILLED, COMPLETED, CANCELLED, CANCELED, REJECTED, EXPIRED
// (the page's list of final statuses).
bool order_has_ended(const Order& order);

// The key the page knows the order by: its chain id, else its id; none when it has neither.
std::optional<std::string> order_key(const Order& order);

}  // namespace tallomir
