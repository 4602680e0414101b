#include "commands/refresh.h"

#include "commands/commands.h"
#include "diag.h"
#include "error.h"
#include "order_ends.h"
#include "order_log.h"
#include "payloads.h"
#include "runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace tallomir::commands {

namespace {

// The DXtrade broker answers get_positions and get_orders with empty lists at once: its lists arrive on
// the stream, so an empty answer there says nothing and must not wipe the snapshot.
bool lists_come_from_stream(const Broker& broker) { return broker.broker_name() == "dxtrade"; }

template <typename F>
auto call_or_report(const char* operation, F call, std::vector<std::string>& failures)
    -> std::optional<decltype(call())> {
    try {
        return call();
    } catch (const CoreError& error) {
        diag_line("[refresh] {} failed: {}", operation, error.fmt());
        failures.push_back(error.fmt());
        return std::nullopt;
    }
}

}  // namespace

std::int64_t wall_clock_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

RefreshLists refresh_broker_data(const Broker& broker, const WallClockMs& now_ms) {
    RefreshLists lists;
    lists.positions = call_or_report("get_positions", [&] { return broker.get_positions(); }, lists.failures);
    lists.orders = call_or_report("get_orders", [&] { return broker.get_orders(); }, lists.failures);
    const std::int64_t now = now_ms();
    try {
        broker.request_order_history(now - kOrderHistoryWindowMs, now);
    } catch (const CoreError& error) {
        diag_line("[refresh] request_order_history failed: {}", error.fmt());
        lists.failures.push_back(error.fmt());
    }
    if (lists_come_from_stream(broker)) {
        lists.positions.reset();
        lists.orders.reset();
    }
    return lists;
}

std::optional<std::string> push_state(const shell::AppHandle& app, const std::shared_ptr<GuiState>& gui,
                                      const WallClockMs& now_ms) {
    std::shared_ptr<Broker> broker = gui->broker.get();
    if (!broker) return std::nullopt;

    RefreshLists lists;
    try {
        lists = spawn_blocking([broker, now_ms] { return refresh_broker_data(*broker, now_ms); }).join();
    } catch (const JoinError& error) {
        diag_line("[refresh] task join error: {}", error.what());
        return std::string(error.what());
    }
    std::string ended_for;  // the account of `ended`
    std::vector<Order> ended;
    if (lists.positions || lists.orders) {
        std::string account_id;
        {
            auto state = gui->state.lock();
            if (*state) account_id = (*state)->current_account_id().value_or("");
        }
        auto state = gui->state.lock();
        if (*state) {
            if (lists.positions) {
                if ((*state)->apply_event(BrokerEvent{std::move(*lists.positions)})) {
                    gui->closing_orders.observe_positions(account_id, (*state)->positions);
                }
            }
            if (lists.orders) {
                {
                    auto sender = gui->order_log_tx.lock();  // the one nesting: snapshot, then order-log sender
                    if (*sender) log_orders(**sender, account_id, lists.orders->orders);
                }
                const auto asked_at = lists.orders->answer_asked_at;
                if ((*state)->apply_event(event::Orders{account_id, std::move(lists.orders->orders)})) {
                    gui->observe_orders(account_id, (*state)->orders);
                    if (asked_at) {
                        ended = gui->working_orders.take_ended(account_id, (*state)->orders, *asked_at);
                        ended_for = account_id;
                    }
                }
            }
        }
    }

    if (!ended.empty()) {
        try {
            spawn_blocking([gui, broker, ended_for, ended] { apply_ended_orders(*gui, broker, ended_for, ended); })
                .join();
        } catch (const JoinError& error) {
            diag_line("[refresh] task join error: {}", error.what());
            gui->working_orders.release(ended_for, ended);
        }
    }
    broker.reset();

    // Written under the lock, as the forwarder does: a copy of a thousand orders only to write them out
    // would cost as much again.
    std::optional<shell::PageEvent> update;
    {
        auto state = gui->state.lock();
        if (*state) update = state_update_event(kStateUpdateEvent, **state);
    }
    if (update) app.emit(std::move(*update));
    if (lists.failures.empty()) return std::nullopt;
    // A dead connection fails every call with the same words: they are said once.
    std::vector<std::string> distinct;
    for (const auto& failure : lists.failures) {
        if (std::find(distinct.begin(), distinct.end(), failure) == distinct.end()) distinct.push_back(failure);
    }
    return fmt::format("{}", fmt::join(distinct, "; "));
}

CommandResult refresh(const CommandContext& ctx) {
    // The page shows a failure in its status line; "Refreshed" over stale lists would be a lie.
    if (auto failure = push_state(ctx.app, ctx.gui)) return CommandResult::error(std::move(*failure));
    return CommandResult::null();
}

}  // namespace tallomir::commands
