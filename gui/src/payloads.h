#pragma once
// The payloads of the page events "state-update", "connection-status" and "status-message", and their emits.

#include "model/app_state.h"
#include "shell/app_handle.h"

#include <memory>
#include <optional>
#include <string>

namespace tallomir {

inline constexpr const char* kStateUpdateEvent = "state-update";
inline constexpr const char* kConnectionStatusEvent = "connection-status";
// A JSON string that the page shows on its status line: news of the background that no command reports.
inline constexpr const char* kStatusMessageEvent = "status-message";

// {"connected":..,"account":"id"|null,"status":".."}: the page's view of the connection.
struct ConnectionStatusPayload {
    bool connected = false;
    std::optional<std::string> account;  // always none while disconnected
    std::string status;                  // "Connected" or "Disconnected"

    static ConnectionStatusPayload connected_to(std::optional<std::string> account_id) {
        return {true, std::move(account_id), "Connected"};
    }
    static ConnectionStatusPayload disconnected() { return {false, std::nullopt, "Disconnected"}; }
};

// The orders' list of the last state a writer made, for the next one: a state with the same orders revision
// takes it as it is, without writing the orders again.
struct LastOrders {
    std::uint64_t revision = 0;
    std::shared_ptr<const shell::KeyedList::Body> body;
};

// The "state-update" event, {"state":{..the whole snapshot..}}: its orders form a keyed list (by order chain
// id, else order id; the page's own key) scoped to the current account and set beside the payload at
// "state.orders", so undelivered states combine without losing an order. Given `last`, an unchanged list
// is the last one and a changed one becomes it.
shell::PageEvent state_update_event(const std::string& event, const AppState& state, LastOrders* last = nullptr);
std::string connection_status_json(const ConnectionStatusPayload& payload);

// Write the payload as JSON and send it to the page of every window. False when it reached no window;
// every caller ignores that.
bool emit_connection_status(const shell::AppHandle& app, const std::string& event,
                            const ConnectionStatusPayload& payload);
bool emit_status_message(const shell::AppHandle& app, const std::string& text);

}  // namespace tallomir
