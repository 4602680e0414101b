#pragma once
// One change of account state reported by a broker. Events are moved, never shared: from the broker's
// thread over the event channel to AppState::apply_event.
//
//   sender.send(BrokerEvent{event::Orders{account_id, std::move(orders)}});
//   if (auto* orders = std::get_if<event::Orders>(&ev)) ...
//
// An empty account_id stands for the current account, whichever it is.

#include "model/records.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tallomir {

namespace event {

struct Accounts {
    std::optional<Account> current_account;
    std::vector<Account> available_accounts;
};

struct AccountSwitched {
    std::string account_id;
};

struct AccountMetrics {
    std::string account_id;
    ::tallomir::AccountMetrics metrics;
};

// A full list or a batch of changed orders; the store replaces its list with it either way.
struct Orders {
    std::string account_id;
    std::vector<Order> orders;
    // Set when the list is the broker's whole answer to a request for every working order: when that was
    // asked (before the request went out). An order reported working before then that the list lacks has
    // ended.
    std::optional<std::chrono::steady_clock::time_point> answer_asked_at{};
};

struct Positions {
    std::string account_id;
    std::vector<Position> positions;
    // Which read of the positions this list answers, numbered when it was asked (1, 2, ... in the order the
    // reads went to the broker): a list asked before the one last shown holds older positions and is not
    // applied. 0: a list from a stream, which comes in order anyway.
    std::uint64_t asked = 0;
};

struct Instruments {
    std::vector<Instrument> instruments;
};

struct PriceUpdate {
    PriceQuote quote;
};

struct ShortLocateDestinations {
    std::vector<std::string> destinations;
};

// The broker's source is alive; it changes nothing.
struct Heartbeat {};

}  // namespace event

using BrokerEvent = std::variant<event::Accounts, event::AccountSwitched, event::AccountMetrics, event::Orders,
                                 event::Positions, event::Instruments, event::PriceUpdate,
                                 event::ShortLocateDestinations, event::Heartbeat>;

// Debug text of an event: `Orders { account_id: "A1", orders: [..] }`, `PriceUpdate(PriceQuote { .. })`,
// `Heartbeat`. Callers cut it themselves where they print only a prefix.
std::string debug_text(const BrokerEvent& event);

}  // namespace tallomir
