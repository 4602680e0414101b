#include "forwarder.h"

#include "debug.h"
#include "diag.h"
#include "heap_trim.h"
#include "order_ends.h"
#include "order_log.h"
#include "payloads.h"

#include <fmt/format.h>

#include <optional>
#include <variant>

namespace tallomir {

namespace {

enum class LoopEnd { ChannelClosed, StopFound };

class Forwarder {
public:
    Forwarder(shell::AppHandle app, std::shared_ptr<GuiState> gui, std::shared_ptr<ConnectionStop> stop,
              ForwarderTimings timings)
        : app_(std::move(app)), gui_(std::move(gui)), stop_(std::move(stop)), timings_(timings) {}

    LoopEnd run(Receiver<BrokerEvent>& events) {
        for (;;) {
            auto next = events.recv_until(std::chrono::steady_clock::now() + timings_.event_wait);
            if (std::holds_alternative<RecvClosed>(next)) return LoopEnd::ChannelClosed;
            if (stop_found()) return LoopEnd::StopFound;  // an event that came with the stop is dropped
            if (auto* event = std::get_if<BrokerEvent>(&next)) {
                if (!handle(std::move(*event))) return LoopEnd::StopFound;
            }
        }
    }

    // The stream is gone without anyone asking: the page must not go on showing a live connection, and
    // says why (`reason`, in the trader's words); `detail` is for the diagnostic line.
    void report_lost(const std::string& detail, const std::string& reason) {
        stop_->report_unless_requested([&] {
            if (gui_->stop_requested.get()) return;
            gui_->connected.set(false);
            diag_line("[gui-ws] {}; connection marked disconnected", detail);
            emit_connection_status(app_, kConnectionStatusEvent,
                                   ConnectionStatusPayload{false, std::nullopt, "Disconnected: " + reason});
        });
    }

private:
    bool stop_found() { return stop_->requested() || gui_->stop_requested.get(); }

    // False when this connection's stop turned up while the event was handled: it is then dropped, so an
    // old connection never feeds the snapshot or the order log of the next one.
    bool handle(BrokerEvent event) {
        const bool carries_orders = std::holds_alternative<event::Orders>(event);
        const bool may_set_orders = carries_orders || std::holds_alternative<event::Accounts>(event);
        const bool carries_positions = std::holds_alternative<event::Positions>(event);
        std::optional<WorkingOrders::Clock::time_point> answer_asked_at;
        if (auto* orders = std::get_if<event::Orders>(&event)) {
            answer_asked_at = orders->answer_asked_at;
            auto sender = gui_->order_log_tx.lock();
            if (stop_->requested()) return false;
            if (*sender) log_orders(**sender, orders->account_id, orders->orders);
        }

        // The text of a whole order list is large: only built when it is written.
        const std::string text = debug_enabled() ? event_debug_text(event) : std::string();
        // Written while the lock is held, so the page gets the state this event made, without a copy of it.
        std::optional<shell::PageEvent> update;
        std::string ended_for;  // the account of `ended`: orders that a whole answer shows ended
        std::vector<Order> ended;
        {
            auto state = gui_->state.lock();
            if (stop_->requested()) return false;
            if (!*state) {
                if (debug_enabled()) diag_line("[gui-ws] event={} \u2014 no state to apply to", text);
            } else {
                const auto before = (*state)->current_account_id();
                const bool changed = (*state)->apply_event(std::move(event));
                const auto after = (*state)->current_account_id();
                if (changed && may_set_orders) {
                    gui_->observe_orders(after.value_or(""), (*state)->orders);
                    if (answer_asked_at) {
                        ended_for = after.value_or("");
                        ended = gui_->working_orders.take_ended(ended_for, (*state)->orders, *answer_asked_at);
                    }
                }
                if (changed && carries_positions) {
                    gui_->closing_orders.observe_positions(after.value_or(""), (*state)->positions);
                }
                if (debug_enabled()) {
                    diag_line("[gui-ws] event={} applied={} account_before={} account_after={}", text, changed,
                              debug_text(before), debug_text(after));
                }
                if (changed) {
                    const AppState& now = **state;
                    if (debug_enabled()) {
                        diag_line("[gui-ws] emitting state-update: account={} metrics={} positions={} orders={}",
                                  debug_text(now.current_account_id()), now.metrics.has_value(),
                                  now.positions.size(), now.orders.size());
                    }
                    update = state_update_event(kStateUpdateEvent, now, &last_orders_);
                }
            }
        }
        if (update) app_.emit(std::move(*update));
        if (!ended.empty()) settle_ended(std::move(ended_for), std::move(ended));
        if (carries_orders) heap_trimmer().request();
        return true;
    }

    // Their final records are asked of the broker on a task of their own, so that events keep flowing
    // while TWS answers; they reach the page in an update of their own.
    void settle_ended(std::string account_id, std::vector<Order> ended) {
        std::shared_ptr<Broker> broker = gui_->broker.get();
        if (!broker) {
            gui_->working_orders.release(account_id, ended);
            return;
        }
        spawn_blocking([app = app_, gui = gui_, broker, account_id, ended] {
            if (auto update = apply_ended_orders(*gui, broker, account_id, ended)) app.emit(std::move(*update));
        });
    }

    shell::AppHandle app_;
    std::shared_ptr<GuiState> gui_;
    std::shared_ptr<ConnectionStop> stop_;
    ForwarderTimings timings_;
    LastOrders last_orders_;  // the orders of the last state sent
};

}  // namespace

std::string event_debug_text(const BrokerEvent& event) {
    // {fmt} counts a string's precision in code points.
    return fmt::format("{:.200}", debug_text(event));
}

void forward_broker_state(shell::AppHandle app, std::shared_ptr<GuiState> gui, std::unique_ptr<EventStream> stream,
                          std::shared_ptr<ConnectionStop> stop, ForwarderTimings timings) {
    Forwarder forwarder(std::move(app), std::move(gui), std::move(stop), timings);
    // The connect that came before has freed its parse of the whole account.
    heap_trimmer().request();
    std::optional<Receiver<BrokerEvent>> events;
    try {
        events.emplace(stream->start());
    } catch (const std::exception& error) {
        const std::string reason = std::string("the broker's event stream failed to start: ") + error.what();
        forwarder.report_lost(reason, reason);
        return;
    }
    if (forwarder.run(*events) == LoopEnd::ChannelClosed) {
        const std::optional<std::string> reason = stream->end_reason();
        forwarder.report_lost(reason ? "broker event stream ended: " + *reason : "broker event stream ended",
                              reason.value_or("the broker's event stream ended"));
    }
    // Dropping the receiver here lets a broker thread that still sends find the channel closed.
}

}  // namespace tallomir
