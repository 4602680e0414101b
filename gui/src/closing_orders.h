#pragma once
// A position is closed once: the closes of a symbol in flight, and the working orders of the connection.
//
// The snapshot keeps only the last reported batch of orders, so the working orders are gathered here from
// every batch applied to it. A close counts from the moment it is sent: while its answer is pending, and
// after the answer until the broker reports it (its order refused or cancelled, or the position changed),
// at most `report_bound` after the answer.

#include "model/records.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tallomir {

class ClosingOrders {
public:
    using Clock = std::chrono::steady_clock;

    struct Ticket {
        std::uint64_t id = 0;
        std::string account_id;
        std::string symbol;
    };

    // What became of a close the broker was asked for.
    enum class Sent { Yes, Unknown, No };

    explicit ClosingOrders(std::chrono::milliseconds report_bound = std::chrono::seconds(30),
                           std::function<Clock::time_point()> now = Clock::now);

    // Every order list or batch applied to the snapshot, with the account it was applied for.
    void observe(const std::string& account_id, const std::vector<Order>& orders);

    // A new connection: nothing the last one sent or reported counts for it.
    void reset();

    // Reserves a close of the position of `symbol` (upper-cased) held as `quantity` on `account_id`. Gives
    // the refusal text instead while a closing order for the symbol works or another close is in flight;
    // `shown_symbol` is the symbol as the trader gave it.
    std::variant<Ticket, std::string> begin(const std::string& account_id, const std::string& symbol,
                                            double quantity, const std::string& shown_symbol);

    // The broker's answer to the reserved close.
    void finish(const Ticket& ticket, Sent sent);

private:
    struct Working {
        std::string account_id;
        std::string symbol;
        std::optional<std::string> side;
        std::optional<std::string> effect;
    };
    struct Pending {
        std::uint64_t id = 0;
        double quantity = 0;                      // the position when the close was sent
        std::optional<Clock::time_point> lapses;  // none while the answer is pending
        std::set<std::string> fresh;              // orders of the symbol first reported since
    };
    using SymbolKey = std::pair<std::string, std::string>;  // account, symbol

    bool closing_order_works(const SymbolKey& key, double quantity) const;
    void note_order(const std::string& account_id, const Order& order);

    const std::chrono::milliseconds report_bound_;
    const std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;
    std::map<std::string, Working> working_;  // by account and order key
    std::set<std::string> seen_;              // every order key reported, by account
    std::map<SymbolKey, Pending> pending_;
    std::uint64_t next_id_ = 1;
};

}  // namespace tallomir
