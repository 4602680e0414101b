/*
 * Keeps TWS's latest text for each order id and copies it onto Order records: note overwrites the
 * text and marks refusals, and applied_to reads both under the same mutex.
 */
#include "ibkr/order_words.h"

namespace tallomir {

void OrderWords::note(tws::OrderId order_id, std::string text, bool refusal) {
    std::lock_guard lock(mutex_);
    latest_.insert_or_assign(order_id, std::move(text));
    if (refusal) refused_.insert(order_id);
}

Order OrderWords::applied_to(Order order, tws::OrderId order_id) const {
    std::lock_guard lock(mutex_);
    const auto word = latest_.find(order_id);
    if (word == latest_.end()) return order;
    // A refused order that TWS later reports as CANCELLED still shows as REJECTED.
    if (refused_.count(order_id) > 0 && (order.status == "REJECTED" || order.status == "CANCELLED")) {
        order.status = "REJECTED";
    }
    if (order.status == "REJECTED") order.reject_reason = word->second;
    else order.broker_notice = word->second;
    return order;
}

}  // namespace tallomir
