#include "commands/refresh.h"

#include "commands/commands.h"
#include "diag.h"
#include "error.h"
#include "order_log.h"
#include "payloads.h"
#include "runtime.h"

#include <chrono>

namespace tallomir::commands {

namespace {

// The DXtrade broker answers get_positions and get_orders with empty lists at once: its lists arrive on
// the stream, so an empty answer there says nothing and must not wipe the snapshot.
bool lists_come_from_stream(const Broker& broker) { return broker.broker_name() == "dxtrade"; }

template <typename F>
auto call_or_report(const char* operation, F call) -> std::optional<decltype(call())> {
    try {
        return call();
    } catch (const CoreError& error) {
        diag_line("[refresh] {} failed: {}", operation, error.fmt());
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
    lists.positions = call_or_report("get_positions", [&] { return broker.get_positions(); });
    lists.orders = call_or_report("get_orders", [&] { return broker.get_orders(); });
    const std::int64_t now = now_ms();
    try {
        broker.request_order_history(now - kOrderHistoryWindowMs, now);
    } catch (const CoreError& error) {
        diag_line("[refresh] request_order_history failed: {}", error.fmt());
    }
    if (lists_come_from_stream(broker)) lists = {};
    return lists;
}

void push_state(const shell::AppHandle& app, const std::shared_ptr<GuiState>& gui, const WallClockMs& now_ms) {
    std::shared_ptr<Broker> broker = gui->broker.get();
    if (!broker) return;

    RefreshLists lists;
    try {
        lists = spawn_blocking([broker, now_ms] { return refresh_broker_data(*broker, now_ms); }).join();
    } catch (const JoinError& error) {
        diag_line("[refresh] task join error: {}", error.what());
        return;
    }
    broker.reset();

    if (lists.positions || lists.orders) {
        std::string account_id;
        {
            auto state = gui->state.lock();
            if (*state) account_id = (*state)->current_account_id().value_or("");
        }
        auto state = gui->state.lock();
        if (*state) {
            if (lists.positions) {
                (*state)->apply_event(event::Positions{account_id, std::move(*lists.positions)});
            }
            if (lists.orders) {
                {
                    auto sender = gui->order_log_tx.lock();  // the one nesting: snapshot, then order-log sender
                    if (*sender) log_orders(**sender, account_id, *lists.orders);
                }
                (*state)->apply_event(event::Orders{account_id, std::move(*lists.orders)});
            }
        }
    }

    if (std::optional<AppState> copy = gui->state.get()) {
        emit_state_update(app, kStateUpdateEvent, StateUpdatePayload{std::move(*copy)});
    }
}

CommandResult refresh(const CommandContext& ctx) {
    push_state(ctx.app, ctx.gui);
    return CommandResult::null();
}

}  // namespace tallomir::commands
