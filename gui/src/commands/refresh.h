#pragma once
// The state refresh: re-reads positions, orders and the last 24 hours of order history from the broker,
// applies the lists to the stored snapshot (the orders reach the order log first) and sends the snapshot
// to the page. The `refresh` command (commands/commands.h) runs it; so do connect and switch_account.

#include "broker.h"
#include "gui_state.h"
#include "shell/app_handle.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallomir::commands {

// Milliseconds since 1970 from a wall clock; tests hand in their own.
using WallClockMs = std::function<std::int64_t()>;

// The system clock as milliseconds since 1970 (0 for a clock set before 1970).
std::int64_t wall_clock_ms();

inline constexpr std::int64_t kOrderHistoryWindowMs = 86'400'000;  // 24 hours

// What the broker gave: a list is absent when its call failed, or when the broker delivers that list on
// its event stream and answers its call with nothing to go by.
struct RefreshLists {
    std::optional<event::Positions> positions;
    // With `answer_asked_at` when it is the broker's whole list of working orders, which ends those reported
    // working before then that it lacks.
    std::optional<event::Orders> orders;
    // The error texts of the failed calls, in call order.
    std::vector<std::string> failures;
};

// Runs on the blocking pool: get_positions, get_orders, then request_order_history over the 24 hours up
// to `now_ms()`. Each call runs whatever became of the others; each failure writes its "[refresh]" line.
RefreshLists refresh_broker_data(const Broker& broker, const WallClockMs& now_ms);

// Without a broker it does nothing. Otherwise the lists are applied (the positions under the account they
// were read for, and only when no list asked after them has been applied; the orders under the current
// account's id, or the empty id), the final records of the orders that the order list shows ended are
// asked for and applied too, and "state-update" is emitted, also when no list came back. Gives the error texts of the
// failed calls joined by "; " (each text once), or nothing when every call succeeded; the lists that did come are applied
// either way and the others kept.
std::optional<std::string> push_state(const shell::AppHandle& app, const std::shared_ptr<GuiState>& gui,
                                      const WallClockMs& now_ms = wall_clock_ms);

}  // namespace tallomir::commands
