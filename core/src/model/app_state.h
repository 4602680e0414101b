#pragma once
// The account state store: the one picture of the connected account that the page shows.
//
// Not locked: one thread at a time (the connect that builds it, then whoever holds the GUI's lock).

#include "model/broker_event.h"
#include "model/records.h"

#include <cstdint>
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
    // Changed only through `apply_event` or `replace_orders`, which move `orders_revision` on.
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

    // Which order list `orders` is: a new number, never used before in this process by any store, each
    // time the list changes (emptied included). Two states with the same revision hold the same orders,
    // so whoever has sent or written the list of one need not do so for the other.
    std::uint64_t orders_revision() const { return orders_revision_; }
    void replace_orders(std::vector<Order> list);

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

    std::uint64_t orders_revision_ = 0;  // 0: the empty list a new store starts with
    std::uint64_t positions_asked_ = 0;  // the read of the last numbered positions list taken in
};

// The orders written apart from the snapshot: the snapshot holds `null` in their place, at offset `at`
// of its output. With `write` false they are not written at all (the caller holds this revision's list).
struct OrdersApart {
    bool write = true;
    std::string text;                                          // the array
    std::vector<std::pair<std::size_t, std::size_t>> items;  // each order's object in `text`
    std::size_t at = 0;
};

// The snapshot JSON for the page: current_account, accounts, metrics, positions, orders, instruments,
// prices, connected, status - compact, in this order. Never throws.
void serialize_app_state(const AppState& state, std::string& out, OrdersApart* orders_apart = nullptr);
std::string serialize_app_state(const AppState& state);

}  // namespace tallomir
