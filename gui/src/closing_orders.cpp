#include "closing_orders.h"

#include "order_facts.h"

#include "symbol_case.h"
#include "util/float_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

namespace tallomir {

namespace {

bool wholly_filled(const Order& order) { return order.status == "FILLED" || order.status == "COMPLETED"; }

double filled_quantity(const Order& order) {
    if (order.filled_quantity) return *order.filled_quantity;
    if (order.legs && !order.legs->empty()) return order.legs->front().filled_quantity.value_or(0);
    return 0;
}

std::optional<std::string> symbol_of(const Order& order) {
    if (order.instrument) return upper_symbol(*order.instrument);
    if (order.legs && !order.legs->empty() && order.legs->front().instrument) {
        return upper_symbol(*order.legs->front().instrument);
    }
    return std::nullopt;
}

// Whether the order may be a close on `closing_side`: a closing leg, or no opening leg and the side (an order
// without a side may well be one).
bool may_close(const Order& order, const std::string& closing_side) {
    std::optional<std::string> effect;
    if (order.legs && !order.legs->empty()) effect = order.legs->front().position_effect;
    if (effect == "CLOSING") return true;
    if (effect == "OPENING") return false;
    return !order.side || *order.side == closing_side;
}

// "187.50" for a cent price, else every digit it has: the price as the trader set it.
std::string price_text(double price) {
    if (std::round(price * 100) / 100 == price) return fmt::format("{:.2f}", price);
    return plain_number_text(price);
}

// "SELL 100 AAPL LIMIT 187.50"; without `symbol`, "SELL 100 LIMIT 187.50".
std::string order_text(const ClosingOrders::CloseOrder& order, std::string_view symbol) {
    std::string text = order.side + " " + plain_number_text(order.quantity);
    if (!symbol.empty()) text += " " + std::string(symbol);
    return text + (order.price ? " LIMIT " + price_text(*order.price) : std::string(" MARKET"));
}

// Whether an order with these ids is the one the broker's answer named.
bool is_answered(const std::optional<std::string>& answered_id, const std::optional<std::string>& order_id,
                 const std::optional<std::string>& chain_id) {
    return answered_id && (order_id == answered_id || chain_id == answered_id);
}

constexpr std::string_view kNothingSent = ": nothing was sent";

}  // namespace

const Position* position_of(const std::vector<Position>& positions, const std::string& upper) {
    for (const Position& position : positions) {
        if (position.symbol && *position.symbol == upper) return &position;
        if (position.position_key && position.position_key->position_code &&
            *position.position_key->position_code == upper) {
            return &position;
        }
    }
    return nullptr;
}

ClosingOrders::ClosingOrders(std::chrono::milliseconds report_bound, std::function<Clock::time_point()> now)
    : report_bound_(report_bound), now_(std::move(now)) {}

void ClosingOrders::observe(const std::string& account_id, const std::vector<Order>& orders) {
    std::lock_guard lock(mutex_);
    for (const Order& order : orders) note_order(account_id, order);
}

void ClosingOrders::note_order(const std::string& account_id, const Order& order) {
    const std::optional<std::string> key = order_key(order);
    const std::optional<std::string> symbol = symbol_of(order);
    if (!key || !symbol) return;
    const bool first_report = seen_.insert(account_id + '\x1f' + *key).second;

    const auto pending = pending_.find({account_id, *symbol});
    if (pending == pending_.end()) return;
    Pending& close = pending->second;
    auto& fresh = close.fresh;
    auto known = std::find_if(fresh.begin(), fresh.end(), [&](const auto& entry) { return entry.first == *key; });
    if (known == fresh.end()) {
        // Reported before the close went out, or not the order its answer named: not the close's own.
        if (!first_report) return;
        if (close.order_id ? !is_answered(close.order_id, order.order_id, order.order_chain_id)
                           : close.sent_before_connection) {
            return;
        }
        known = fresh.insert(fresh.end(), {*key, Report{}});
    }
    Report& report = known->second;
    report.order_id = order.order_id;
    report.chain_id = order.order_chain_id;
    report.may_close = may_close(order, close.order.side);
    report.filled = filled_quantity(order);
    if (!order_has_ended(order)) {
        report.fate = Fate::Working;
    } else if (wholly_filled(order)) {
        report.fate = Fate::Filled;
    } else {
        report.fate = report.filled > 0 ? Fate::PartlyFilledEnded : Fate::EndedUnfilled;
    }
    if ((report.fate == Fate::Filled || report.fate == Fate::PartlyFilledEnded) && !report.filled_at) {
        report.filled_at = now_();
    }
}

void ClosingOrders::observe_positions(const std::string& account_id, const std::vector<Position>& positions) {
    std::lock_guard lock(mutex_);
    for (auto& [key, close] : pending_) {
        if (key.first != account_id || close.position_moved) continue;
        const Position* position = position_of(positions, key.second);
        const double quantity = position != nullptr ? position->quantity.value_or(0.0) : 0.0;
        close.position_moved = quantity != close.position;
    }
}

void ClosingOrders::new_connection() {
    std::lock_guard lock(mutex_);
    seen_.clear();
    for (auto close = pending_.begin(); close != pending_.end();) {
        close = carry_over(close->first.second, close->second) ? std::next(close) : pending_.erase(close);
    }
}

bool ClosingOrders::carry_over(const std::string& symbol, Pending& close) {
    if (close.lapses) {
        // As far as the last connection told; a move of the position shows in the next close's own check.
        if (!holding_text(symbol, close, close.position)) return false;
        if (const Report* own = own_order(close)) {
            if (!close.order_id) close.order_id = own->order_id ? own->order_id : own->chain_id;
            // Reported working or filled: the new connection has the bound from now to report it again.
            close.lapses = now_() + report_bound_;
        }
    }
    close.fresh.clear();
    close.sent_before_connection = true;
    return true;
}

const ClosingOrders::Report* ClosingOrders::own_order(const Pending& close) const {
    for (const auto& [key, report] : close.fresh) {
        if (close.order_id ? is_answered(close.order_id, report.order_id, report.chain_id) : report.may_close) {
            return &report;
        }
    }
    return nullptr;
}

std::optional<std::string> ClosingOrders::holding_text(const std::string& symbol, const Pending& close,
                                                       double position) const {
    if (!close.lapses) {
        return fmt::format("A close of {} ({}) awaits the broker's answer{}", symbol, order_text(close.order, ""),
                           kNothingSent);
    }
    const Report* own = own_order(close);
    // The position has moved since the close went out (it filled, or the trader traded): a new close is sized
    // from the position as it is now.
    const bool position_moved = position != close.position;
    if (own == nullptr) {
        if (position_moved || now_() >= *close.lapses) return std::nullopt;
        if (!close.order_id) {
            return fmt::format("A close of {} ({}) was sent and is not reported yet{}", symbol,
                               order_text(close.order, ""), kNothingSent);
        }
        return fmt::format("Close order {} ({}) is not reported yet{}", *close.order_id,
                           order_text(close.order, symbol), kNothingSent);
    }
    const std::string named = fmt::format("Close order {} ({})", close.order_id.value_or(own->order_id.value_or(
                                                                     own->chain_id.value_or(""))),
                                          order_text(close.order, symbol));
    switch (own->fate) {
        case Fate::Working:
            return fmt::format("{} is still working: cancel it or wait for its fill{}", named, kNothingSent);
        case Fate::EndedUnfilled:
            return std::nullopt;  // refused or cancelled before it filled anything: the position stays as it was
        case Fate::Filled:
        case Fate::PartlyFilledEnded:
            // Its fill has shown once the position was reported at any other size since it went out, also
            // when it is back at that size now (out and in again).
            if (position_moved || close.position_moved || now_() >= *own->filled_at + report_bound_) {
                return std::nullopt;
            }
            if (own->fate == Fate::Filled) {
                return fmt::format("{} filled; the position has not been updated yet{}", named, kNothingSent);
            }
            return fmt::format("{} filled {} and ended; the position has not been updated yet{}", named,
                               plain_number_text(own->filled), kNothingSent);
    }
    return std::nullopt;
}

std::variant<ClosingOrders::Ticket, std::string> ClosingOrders::begin(const std::string& account_id,
                                                                      const std::string& symbol, double position,
                                                                      CloseOrder order) {
    std::lock_guard lock(mutex_);
    const SymbolKey key{account_id, symbol};
    if (const auto pending = pending_.find(key); pending != pending_.end()) {
        if (auto held = holding_text(symbol, pending->second, position)) return std::move(*held);
        pending_.erase(pending);
    }
    const std::uint64_t id = next_id_++;
    pending_[key] = Pending{id, position, false, std::move(order), std::nullopt, std::nullopt, {}, false};
    return Ticket{id, account_id, symbol};
}

void ClosingOrders::finish(const Ticket& ticket, Sent sent, std::optional<std::string> order_id) {
    std::lock_guard lock(mutex_);
    const auto pending = pending_.find({ticket.account_id, ticket.symbol});
    if (pending == pending_.end() || pending->second.ticket != ticket.id) return;
    if (sent == Sent::No) {
        pending_.erase(pending);
        return;
    }
    Pending& close = pending->second;
    close.lapses = now_() + report_bound_;
    close.order_id = std::move(order_id);
    // Known by its id from now on: the other orders reported meanwhile are not the close's.
    if (close.order_id) {
        std::erase_if(close.fresh, [&](const auto& entry) {
            return !is_answered(close.order_id, entry.second.order_id, entry.second.chain_id);
        });
    }
}

}  // namespace tallomir
