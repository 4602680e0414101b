/*
 * Tracks, per account and order key, the last working report and when it was applied. `observe`
 * adds and forgets entries, `take_ended` marks as taken those that an open-orders list lacks, and
 * `release` clears that mark. One mutex guards all three.
 */
#include "working_orders.h"

#include "order_facts.h"

#include <set>

namespace tallomir {

WorkingOrders::WorkingOrders(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

void WorkingOrders::observe(const std::string& account_id, const std::vector<Order>& orders) {
    std::lock_guard lock(mutex_);
    const Clock::time_point applied_at = now_();
    auto& working = accounts_[account_id];
    for (const Order& order : orders) {
        const auto key = order_key(order);
        if (!key || !order.status) continue;  // no status: nothing reported of it yet
        if (order_has_ended(order)) {
            working.erase(*key);
            continue;
        }
        Working& entry = working[*key];
        // An update keeps any taken mark; only `release` clears it.
        entry.last_report = order;
        entry.applied_at = applied_at;
    }
    // An account with no working order leaves the map, so take_ended then returns nothing for it.
    if (working.empty()) accounts_.erase(account_id);
}

std::vector<Order> WorkingOrders::take_ended(const std::string& account_id, const std::vector<Order>& list,
                                             Clock::time_point asked_at) {
    std::lock_guard lock(mutex_);
    const auto account = accounts_.find(account_id);
    if (account == accounts_.end()) return {};
    std::set<std::string> listed;
    for (const Order& order : list) {
        if (auto key = order_key(order)) listed.insert(std::move(*key));
    }
    std::vector<Order> ended;
    for (auto& [key, entry] : account->second) {
        // The report must be applied strictly before the ask: one applied at t=10 is skipped for a
        // list asked at t=10, since it may not be in that list.
        if (entry.taken || entry.applied_at >= asked_at || listed.count(key) > 0) continue;
        entry.taken = true;
        ended.push_back(entry.last_report);
    }
    return ended;
}

void WorkingOrders::release(const std::string& account_id, const std::vector<Order>& orders) {
    std::lock_guard lock(mutex_);
    const auto account = accounts_.find(account_id);
    if (account == accounts_.end()) return;
    for (const Order& order : orders) {
        const auto key = order_key(order);
        if (!key) continue;
        // An order forgotten since it was taken is ignored.
        if (const auto entry = account->second.find(*key); entry != account->second.end()) entry->second.taken = false;
    }
}

}  // namespace tallomir
