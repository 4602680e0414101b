#pragma once
// The account state store: the one picture of the connected account that the page shows.
//
// Not locked: one thread at a time (the connect that builds it, then whoever holds the GUI's lock).

#include "model/broker_event.h"
#include "model/records.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tallomir {

struct AppState {
    std::optional<Account> current_account;
    std::vector<Account> accounts;
    std::optional<AccountMetrics> metrics;
    std::vector<Position> positions;
    std::vector<Order> orders;
    std::vector<Instrument> instruments;          // first-seen order, at most one per symbol
    std::map<std::string, PriceQuote> prices;     // by symbol; ordered so the snapshot JSON is stable
    bool connected = false;
    std::string status = "Disconnected";
    std::vector<std::string> short_locate_destinations;

    // Kept inside the store, never written to the snapshot JSON.
    std::unordered_map<std::string, AccountMetrics> metrics_cache;  // last metrics per non-empty account id
    // Lists received while no account was current, per account id.
    std::unordered_map<std::string, std::vector<Position>> buffered_positions;
    std::unordered_map<std::string, std::vector<Order>> buffered_orders;

    // Folds one event into the store; true when the shown picture may have changed. Never throws.
    bool apply_event(BrokerEvent event);

    // A copy of the current account's id; nullopt when no account is current.
    std::optional<std::string> current_account_id() const;

    // True when `account_id` is empty, when no account is current, or when it equals the current id.
    bool is_current_account(std::string_view account_id) const;

private:
    bool apply(event::Accounts&& event);
    bool apply(event::AccountSwitched&& event);
    bool apply(event::AccountMetrics&& event);
    bool apply(event::Orders&& event);
    bool apply(event::Positions&& event);
    bool apply(event::Instruments&& event);
    bool apply(event::PriceUpdate&& event);
    bool apply(event::ShortLocateDestinations&& event);
    bool apply(event::Heartbeat&& event);
    void apply_buffered_lists();
    std::optional<AccountMetrics> cached_metrics(const std::string& account_id) const;
};

// Where serialize_app_state put the orders: offsets into its output, the array from '[' to one past ']'
// and each order's object.
struct OrdersLayout {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<std::pair<std::size_t, std::size_t>> items;
};

// The snapshot JSON for the page: current_account, accounts, metrics, positions, orders, instruments,
// prices, connected, status - compact, in this order. Never throws.
void serialize_app_state(const AppState& state, std::string& out, OrdersLayout* orders_layout = nullptr);
std::string serialize_app_state(const AppState& state);

}  // namespace tallomir
