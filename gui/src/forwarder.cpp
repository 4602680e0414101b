#include "forwarder.h"

#include "debug.h"
#include "diag.h"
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

    // The stream is gone without anyone asking: the page must not go on showing a live connection.
    void report_lost(const std::string& reason) {
        stop_->report_unless_requested([&] {
            if (gui_->stop_requested.get()) return;
            gui_->connected.set(false);
            diag_line("[gui-ws] {}; connection marked disconnected", reason);
            emit_connection_status(app_, kConnectionStatusEvent, ConnectionStatusPayload::disconnected());
        });
    }

private:
    bool stop_found() { return stop_->requested() || gui_->stop_requested.get(); }

    // False when this connection's stop turned up while the event was handled: it is then dropped, so an
    // old connection never feeds the snapshot or the order log of the next one.
    bool handle(BrokerEvent event) {
        if (auto* orders = std::get_if<event::Orders>(&event)) {
            auto sender = gui_->order_log_tx.lock();
            if (stop_->requested()) return false;
            if (*sender) log_orders(**sender, orders->account_id, orders->orders);
        }

        const std::string text = event_debug_text(event);
        bool changed = false;
        {
            auto state = gui_->state.lock();
            if (stop_->requested()) return false;
            if (!*state) {
                if (debug_enabled()) diag_line("[gui-ws] event={} \u2014 no state to apply to", text);
            } else {
                const auto before = (*state)->current_account_id();
                changed = (*state)->apply_event(std::move(event));
                const auto after = (*state)->current_account_id();
                if (debug_enabled()) {
                    diag_line("[gui-ws] event={} applied={} account_before={} account_after={}", text, changed,
                              debug_text(before), debug_text(after));
                }
            }
        }
        if (!changed) return true;

        std::optional<AppState> copy = gui_->state.get();
        if (!copy) return true;
        if (debug_enabled()) {
            diag_line("[gui-ws] emitting state-update: account={} metrics={} positions={} orders={}",
                      debug_text(copy->current_account_id()), copy->metrics.has_value(), copy->positions.size(),
                      copy->orders.size());
        }
        emit_state_update(app_, kStateUpdateEvent, StateUpdatePayload{std::move(*copy)});
        return true;
    }

    shell::AppHandle app_;
    std::shared_ptr<GuiState> gui_;
    std::shared_ptr<ConnectionStop> stop_;
    ForwarderTimings timings_;
};

}  // namespace

std::string event_debug_text(const BrokerEvent& event) {
    // {fmt} counts a string's precision in code points.
    return fmt::format("{:.200}", debug_text(event));
}

void forward_broker_state(shell::AppHandle app, std::shared_ptr<GuiState> gui, std::unique_ptr<EventStream> stream,
                          std::shared_ptr<ConnectionStop> stop, ForwarderTimings timings) {
    Forwarder forwarder(std::move(app), std::move(gui), std::move(stop), timings);
    std::optional<Receiver<BrokerEvent>> events;
    try {
        events.emplace(stream->start());
    } catch (const std::exception& error) {
        forwarder.report_lost(std::string("broker event stream failed to start: ") + error.what());
        return;
    }
    if (forwarder.run(*events) == LoopEnd::ChannelClosed) forwarder.report_lost("broker event stream ended");
    // Dropping the receiver here lets a broker thread that still sends find the channel closed.
}

}  // namespace tallomir
