#include "closing_orders.h"

#include "symbol_case.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace tallomir {

namespace {

bool is_final(const Order& order) {
    if (order.final_status.value_or(false)) return true;
    static constexpr std::array<std::string_view, 6> kFinal{"FILLED",   "COMPLETED", "CANCELLED",
                                                            "CANCELED", "REJECTED",  "EXPIRED"};
    for (std::string_view status : kFinal) {
        if (order.status == status) return true;
    }
    return false;
}

bool filled_any(const Order& order) {
    if (order.filled_quantity.value_or(0) > 0) return true;
    if (order.legs) {
        for (const OrderLeg& leg : *order.legs) {
            if (leg.filled_quantity.value_or(0) > 0) return true;
        }
    }
    return order.status == "FILLED" || order.status == "COMPLETED";
}

std::optional<std::string> key_of(const Order& order) {
    if (order.order_chain_id && !order.order_chain_id->empty()) return order.order_chain_id;
    if (order.order_id && !order.order_id->empty()) return order.order_id;
    return std::nullopt;
}

std::optional<std::string> symbol_of(const Order& order) {
    if (order.instrument) return upper_symbol(*order.instrument);
    if (order.legs && !order.legs->empty() && order.legs->front().instrument) {
        return upper_symbol(*order.legs->front().instrument);
    }
    return std::nullopt;
}

std::string refusal(const std::string& shown_symbol) {
    return fmt::format("A closing order for {} is still working: nothing was sent", shown_symbol);
}

}  // namespace

ClosingOrders::ClosingOrders(std::chrono::milliseconds report_bound, std::function<Clock::time_point()> now)
    : report_bound_(report_bound), now_(std::move(now)) {}

void ClosingOrders::observe(const std::string& account_id, const std::vector<Order>& orders) {
    std::lock_guard lock(mutex_);
    for (const Order& order : orders) note_order(account_id, order);
}

void ClosingOrders::note_order(const std::string& account_id, const Order& order) {
    const std::optional<std::string> key = key_of(order);
    const std::optional<std::string> symbol = symbol_of(order);
    if (!key || !symbol) return;
    const std::string account_key = account_id + '\x1f' + *key;
    const bool first_report = seen_.insert(account_key).second;

    const auto pending = pending_.find({account_id, *symbol});
    if (pending != pending_.end()) {
        if (first_report) pending->second.fresh.insert(*key);
        // Refused or cancelled before it filled anything: the position stays, and may be closed again.
        if (pending->second.fresh.count(*key) != 0 && is_final(order) && !filled_any(order)) pending_.erase(pending);
    }

    if (is_final(order)) {
        working_.erase(account_key);
        return;
    }
    std::optional<std::string> effect;
    if (order.legs && !order.legs->empty()) effect = order.legs->front().position_effect;
    working_[account_key] = Working{account_id, *symbol, order.side, effect};
}

void ClosingOrders::reset() {
    std::lock_guard lock(mutex_);
    working_.clear();
    seen_.clear();
    pending_.clear();
}

bool ClosingOrders::closing_order_works(const SymbolKey& key, double quantity) const {
    const std::string closing_side = quantity > 0 ? "SELL" : "BUY";
    for (const auto& [order_key, order] : working_) {
        if (order.account_id != key.first || order.symbol != key.second) continue;
        if (order.effect == "CLOSING") return true;
        if (order.effect == "OPENING") continue;
        // Without a side it may well close the position: counted as closing.
        if (!order.side || *order.side == closing_side) return true;
    }
    return false;
}

std::variant<ClosingOrders::Ticket, std::string> ClosingOrders::begin(const std::string& account_id,
                                                                      const std::string& symbol, double quantity,
                                                                      const std::string& shown_symbol) {
    std::lock_guard lock(mutex_);
    const SymbolKey key{account_id, symbol};
    if (closing_order_works(key, quantity)) return refusal(shown_symbol);
    if (const auto pending = pending_.find(key); pending != pending_.end()) {
        const Pending& close = pending->second;
        // The position has moved since that close went out (it filled, or the trader traded): the close
        // is sized from the position as it is now.
        const bool settled = close.lapses && (close.quantity != quantity || now_() >= *close.lapses);
        if (!settled) return refusal(shown_symbol);
        pending_.erase(pending);
    }
    const std::uint64_t id = next_id_++;
    pending_[key] = Pending{id, quantity, std::nullopt, {}};
    return Ticket{id, account_id, symbol};
}

void ClosingOrders::finish(const Ticket& ticket, Sent sent) {
    std::lock_guard lock(mutex_);
    const auto pending = pending_.find({ticket.account_id, ticket.symbol});
    if (pending == pending_.end() || pending->second.id != ticket.id) return;
    if (sent == Sent::No) {
        pending_.erase(pending);
        return;
    }
    pending->second.lapses = now_() + report_bound_;
}

}  // namespace tallomir
