#pragma once
// The one shared state of the desktop side. Seven parts, each behind its own lock; code takes one part at a
// time, except that `state` may be held while `order_log_tx` is taken (never the other way round).
// Locked<T> enforces this: a wrong nesting throws std::logic_error where it happens.

#include "broker.h"
#include "closing_orders.h"
#include "config/config.h"
#include "config/secret_store.h"
#include "model/app_state.h"
#include "order_log_message.h"
#include "runtime.h"
#include "working_orders.h"

#include <memory>
#include <optional>

namespace tallomir {

struct GuiState {
    GuiState(std::optional<Config> start_config, std::shared_ptr<SecretStore> secrets)
        : config(std::move(start_config), "config"), secret_store(std::move(secrets)) {}

    // Ranks: `state` (1) may enclose `order_log_tx` (2); every other part is taken alone (0).
    Locked<std::optional<AppState>> state{std::nullopt, "state", 1};
    Locked<bool> connected{false, "connected"};
    Locked<bool> stop_requested{false, "stop_requested"};
    Locked<std::optional<Config>> config;
    Locked<std::shared_ptr<Broker>> broker{nullptr, "broker"};  // empty while not connected
    Locked<std::optional<OrderLogSender>> order_log_tx{std::nullopt, "order_log_tx", 2};
    // Why config.toml gave no configuration although it exists (set at start-up, cleared by a save).
    Locked<std::optional<std::string>> config_unreadable{std::nullopt, "config_unreadable"};

    // Not a part, locked on its own: the closes this program sent and what became of their orders. Fed
    // wherever an order list is applied to `state` (while it is held); the close commands ask it.
    ClosingOrders closing_orders;
    // Not a part, locked on its own: the orders reported working, per account, across connections. Fed
    // wherever an order list is applied to `state`; a whole open-orders answer asks it what has ended.
    WorkingOrders working_orders;

    // An order list or batch was applied to `state` for `account_id`: both trackers above take note of it.
    void observe_orders(const std::string& account_id, const std::vector<Order>& orders) {
        closing_orders.observe(account_id, orders);
        working_orders.observe(account_id, orders);
    }

    // Not a part: the credential store handed in at start-up, for the configuration commands.
    const std::shared_ptr<SecretStore> secret_store;
};

}  // namespace tallomir
