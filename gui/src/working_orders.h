#pragma once
// The orders each account's broker has reported working, and when each report was applied. A broker's whole
// list of working orders (an open-orders answer) that lacks such an order shows that it has ended, though
// the broker may never say so itself: a TWS that reports nothing on its own, or an order that ended while
// the connection was down. So this outlives connections, as the knowledge it keeps must.
//
// An order counts only once a report of it working was applied before the list was asked for: one reported
// after the ask, or never reported, may simply not be in the list yet, and is never ended by it.

#include "model/records.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tallomir {

class WorkingOrders {
public:
    using Clock = std::chrono::steady_clock;

    explicit WorkingOrders(std::function<Clock::time_point()> now = Clock::now);

    // Every order list or batch applied to the snapshot, with the account it was applied for: a working
    // order's report is kept with the time it was applied; an order that has ended is forgotten.
    void observe(const std::string& account_id, const std::vector<Order>& orders);

    // A whole list of working orders for `account_id`, asked for at `asked_at`, as it was applied: the last
    // reports of that account's orders that were reported working before `asked_at` and that it lacks.
    // They are taken: not given again until `release`d, so that two answers never end one order twice.
    // Another account's orders are left as they are.
    std::vector<Order> take_ended(const std::string& account_id, const std::vector<Order>& list,
                                  Clock::time_point asked_at);

    // Orders taken whose end could not be had (the broker failed, or told nothing of them): the next list
    // that lacks them may end them again.
    void release(const std::string& account_id, const std::vector<Order>& orders);

private:
    struct Working {
        Order last_report;
        Clock::time_point applied_at;
        bool taken = false;
    };

    const std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::map<std::string, std::map<std::string, Working>> accounts_;  // account, then order key
};

}  // namespace tallomir
