#pragma once
// A position is closed once: the closes of a symbol that this program sent, and what became of their orders.
//
// Only the program's own close holds the next one back: while its answer is pending, while its order works,
// and until the broker reports it (at most `report_bound` after the answer) or the position shows its fill.
// Every other order of the symbol (a stop or take-profit from the order bar, another platform's order) is
// the trader's own business and never keeps them from getting out. The close's order is known by the id in
// the broker's answer or, when the answer had none, as the first order of the symbol on the closing side
// that the broker reports after the close went out.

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

// The position of `upper` in `positions`: the first one with that symbol or position code.
const Position* position_of(const std::vector<Position>& positions, const std::string& upper);

class ClosingOrders {
public:
    using Clock = std::chrono::steady_clock;

    struct Ticket {
        std::uint64_t id = 0;
        std::string account_id;
        std::string symbol;
    };

    // The closing order as it goes to the broker, for the trader's texts.
    struct CloseOrder {
        std::string side;              // "SELL" or "BUY"
        double quantity = 0;
        std::optional<double> price;   // a LIMIT order at this price; none: MARKET
    };

    // What became of a close the broker was asked for.
    enum class Sent { Yes, Unknown, No };

    explicit ClosingOrders(std::chrono::milliseconds report_bound = std::chrono::seconds(30),
                           std::function<Clock::time_point()> now = Clock::now);

    // Every order list or batch applied to the snapshot, with the account it was applied for.
    void observe(const std::string& account_id, const std::vector<Order>& orders);

    // A new connection: what the last one reported no longer counts, but a close this program sent may still
    // work at the broker. So each close that still holds is kept (account, symbol, what was sent, its order id
    // when known) and the new connection's reports say what became of it; one whose order was never reported
    // still frees once its bound from the answer has passed.
    void new_connection();

    // Every position list applied to the snapshot, with the account it was applied for. A close whose position
    // has shown any other quantity since it went out no longer waits for the position to show its fill.
    void observe_positions(const std::string& account_id, const std::vector<Position>& positions);

    // Reserves the close `order` of the position of `symbol` (upper-cased) held as `position` on
    // `account_id`. Gives the refusal text instead while this program's last close of that position holds it
    // back; the text names that close and what frees it.
    std::variant<Ticket, std::string> begin(const std::string& account_id, const std::string& symbol,
                                            double position, CloseOrder order);

    // The broker's answer to the reserved close, with the id of its order when the answer gave one.
    void finish(const Ticket& ticket, Sent sent, std::optional<std::string> order_id = std::nullopt);

private:
    enum class Fate { Working, Filled, PartlyFilledEnded, EndedUnfilled };
    // The latest report of an order first reported after a close went out.
    struct Report {
        std::optional<std::string> order_id;
        std::optional<std::string> chain_id;
        bool may_close = false;  // on the closing side, with a closing leg, or with no side at all
        Fate fate = Fate::Working;
        double filled = 0;
        std::optional<Clock::time_point> filled_at;  // first reported filled (wholly or before it ended)
    };
    struct Pending {
        std::uint64_t ticket = 0;
        double position = 0;                      // the position when the close was sent
        bool position_moved = false;              // reported at another quantity since (0 and back counts)
        CloseOrder order;
        std::optional<Clock::time_point> lapses;  // none while the answer is pending
        std::optional<std::string> order_id;      // from the answer, or the last connection's report
        std::vector<std::pair<std::string, Report>> fresh;  // by order key, in order of first report
        // Sent on an earlier connection: without an id, none of this connection's orders can be told for its own.
        bool sent_before_connection = false;
    };
    using SymbolKey = std::pair<std::string, std::string>;  // account, symbol

    void note_order(const std::string& account_id, const Order& order);
    // The report of the close's own order, once the broker has reported it.
    const Report* own_order(const Pending& close) const;
    // Why `close` still holds a new close of the position now held as `position`; none when it no longer does.
    std::optional<std::string> holding_text(const std::string& symbol, const Pending& close, double position) const;
    // Readies `close` for a new connection; false when it no longer holds anything back and is dropped.
    bool carry_over(const std::string& symbol, Pending& close);

    const std::chrono::milliseconds report_bound_;
    const std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;
    std::set<std::string> seen_;  // every order key reported, by account
    std::map<SymbolKey, Pending> pending_;
    std::uint64_t next_id_ = 1;
};

}  // namespace tallomir
