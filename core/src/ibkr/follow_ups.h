#pragma once
// What the position poller asks TWS for out of turn: the open orders after an order command whose outcome
// is unknown (TWS may hold the order, or have cancelled it, without having said so), and the positions
// after an execution of ours (so that a closed position leaves the list at once, not at the next poll).
// Any thread asks; the poller takes the asks, several of one kind counting as one.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tallomir {

class FollowUps {
public:
    struct Asked {
        bool open_orders = false;
        bool positions = false;
        bool any() const { return open_orders || positions; }
    };

    void ask_for_open_orders();
    void ask_for_positions();

    // Waits until something is asked or `until` has come; gives what was asked and forgets it.
    Asked take(std::chrono::steady_clock::time_point until);

private:
    std::mutex mutex_;
    std::condition_variable asked_changed_;
    Asked asked_;
};

}  // namespace tallomir
