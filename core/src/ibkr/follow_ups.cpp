/*
 * Each ask sets its flag under the mutex and wakes the poller; take hands both flags over and
 * clears them.
 */
#include "ibkr/follow_ups.h"

namespace tallomir {

void FollowUps::ask_for_open_orders() {
    {
        std::lock_guard lock(mutex_);
        asked_.open_orders = true;
    }
    asked_changed_.notify_all();
}

void FollowUps::ask_for_positions() {
    {
        std::lock_guard lock(mutex_);
        asked_.positions = true;
    }
    asked_changed_.notify_all();
}

FollowUps::Asked FollowUps::take(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups; if `until` passes with nothing asked, the copy below
    // is an Asked with both flags false.
    asked_changed_.wait_until(lock, until, [this] { return asked_.any(); });
    const Asked taken = asked_;
    asked_ = {};
    return taken;
}

}  // namespace tallomir
