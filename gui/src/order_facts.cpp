/*
 * Reads two facts off an order: whether it has ended, and the key that matches it across lists.
 */
#include "order_facts.h"

#include <array>
#include <string_view>

namespace tallomir {

bool order_has_ended(const Order& order) {
    // An absent flag counts as not final, and then the status decides, matched exactly and
    // case-sensitively.
    if (order.final_status.value_or(false)) return true;
    static constexpr std::array<std::string_view, 6> kFinal{"FILLED",   "COMPLETED", "CANCELLED",
                                                            "CANCELED", "REJECTED",  "EXPIRED"};
    for (std::string_view status : kFinal) {
        if (order.status == status) return true;
    }
    return false;
}

std::optional<std::string> order_key(const Order& order) {
    // The chain id wins over the order id, and an empty id counts as none: chain id "" with order
    // id "A1" gives "A1".
    if (order.order_chain_id && !order.order_chain_id->empty()) return order.order_chain_id;
    if (order.order_id && !order.order_id->empty()) return order.order_id;
    return std::nullopt;
}

}  // namespace tallomir
