#pragma once
// The state forwarder: for the whole of one connection it starts the broker's event stream, hands reported
// orders to the order log, applies each event to the stored snapshot and sends the snapshot to the page
// whenever an event changed it.

#include "broker.h"
#include "gui_state.h"
#include "shell/app_handle.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace tallomir {

// The stop of one connection, kept with its broker handle. The shared `stop_requested` flag of GuiState
// is cleared by every connect, so it cannot tell an old connection's forwarder that it is done; this can.
class ConnectionStop {
public:
    void request() {
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    bool requested() const { return requested_; }

    // Runs `report` unless a stop has been requested; a request made meanwhile waits until it is done, so
    // what `report` says can never land after the next connection has announced itself.
    template <typename F>
    bool report_unless_requested(F report) {
        std::lock_guard lock(mutex_);
        if (requested_) return false;
        requested_ = true;
        report();
        return true;
    }

private:
    std::mutex mutex_;
    std::atomic<bool> requested_{false};
};

struct ForwarderTimings {
    std::chrono::milliseconds event_wait{5000};  // how long one wait for an event lasts before the stop check
};

// Runs until the event channel closes or a stop is requested (this connection's or GuiState's flag). A
// stream that ends, or fails to start, without a stop being requested is a lost connection: the state is
// marked disconnected, the page told so and why ("Disconnected: {reason}", the stream's own end reason
// where it has one), and one "[gui-ws]" line written.
void forward_broker_state(shell::AppHandle app, std::shared_ptr<GuiState> gui, std::unique_ptr<EventStream> stream,
                          std::shared_ptr<ConnectionStop> stop, ForwarderTimings timings = {});

// The event's debug text cut to its first 200 characters (never inside a character).
std::string event_debug_text(const BrokerEvent& event);

}  // namespace tallomir
