#pragma once
// The Interactive Brokers broker handle: one per connection, shared by the GUI state, the event stream
// and the three background threads.
//
// Locks: the client slot's mutex is held only to copy the TWS client handle out (or take it out at
// disconnect); the account's reader-writer lock only to copy or replace the id. Neither is held across a
// request to TWS. The P&L feed and the event hook have their own small locks.

#include "broker.h"
#include "error.h"
#include "ibkr/follow_ups.h"
#include "ibkr/order_conversion.h"
#include "ibkr/order_words.h"
#include "ibkr/timings.h"
#include "model/broker_event.h"
#include "model/records.h"
#include "tws/client.h"
#include "util/channel.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

namespace tallomir {

// The account record of a TWS account id: paper when the id begins with "DU", currency USD.
Account make_ibkr_account(const std::string& account_id);

// The P&L subscription of the current account. Disconnect cancels it and a switch of account moves it,
// while the P&L thread reads it without ever blocking them.
class PnlFeed {
public:
    struct Update {
        tws::PnL pnl;
        std::string account_id;  // the account the subscription is for
    };
    struct Idle {};   // nothing ready yet
    struct Ended {};  // closed, or the subscription ended (connection lost)
    using Poll = std::variant<Update, Idle, Ended>;

    void open(tws::Subscription<tws::PnL> subscription, std::string account_id);
    // The next update when one is ready, without waiting.
    Poll poll();
    // Replaces the subscription with one for `account_id` (cancelling the old one with TWS). Throws
    // TwsError when the new one cannot be opened; the old one then stays.
    void move_to(tws::Client& client, const std::string& account_id);
    // Cancels the subscription with TWS; every later poll gives Ended.
    void close();

private:
    std::mutex mutex_;
    std::optional<tws::Subscription<tws::PnL>> subscription_;
    std::string account_id_;
    bool closed_ = false;
};

class IbkrClient final : public Broker {
public:
    IbkrClient(std::shared_ptr<std::atomic<bool>> shutdown, std::shared_ptr<tws::Client> client,
               std::string account_id, std::vector<std::string> managed_accounts, IbkrTimings timings);
    ~IbkrClient() override;

    // The TWS client, or CoreError::config("IBKR client disconnected") once disconnect took it out.
    std::shared_ptr<tws::Client> current_client() const;
    // A copy of the current account id.
    std::string account() const;
    const std::shared_ptr<std::atomic<bool>>& shutdown_flag() const { return shutdown_; }
    const IbkrTimings& timings() const { return timings_; }
    PnlFeed& pnl_feed() const { return pnl_feed_; }
    // What the position poller is to ask TWS for before its next period.
    FollowUps& follow_ups() const { return follow_ups_; }
    // TWS's words on orders besides their statuses, kept by the order-update thread for every record.
    OrderWords& order_words() const { return order_words_; }

    // The sending end on which a switch of account is reported; set by the event stream's start and
    // dropped by the position poller when it ends, so that the channel can close.
    void attach_events(Sender<BrokerEvent> sender) const;
    void detach_events() const;

    // The record of an order this client placed on this connection, as it was sent (no status); nothing
    // for an id it did not place. The order-update thread builds a refused order's record from it.
    std::optional<Order> placed_order(tws::OrderId order_id) const;

    // The order-update thread tells of every open order and status TWS reports: the order is no longer one
    // whose outcome is unknown, and its last status is kept for ended_orders.
    void note_report(tws::OrderId order_id, std::int64_t perm_id, const tws::OrderStatus* status) const;

    // The orders of this client whose outcome was left unknown, that TWS has never reported and that its
    // whole open-orders answer `open_orders` does not hold either: those with executions are filled (or
    // partly filled and ended), and their records, built from what was sent, are given and forgotten. The
    // others stay unknown: TWS may still report them. Asks TWS for the executions only when there are some.
    std::vector<Order> settle_unknown_outcomes(const std::shared_ptr<tws::Client>& client,
                                               const std::vector<Order>& open_orders) const;

    std::string place_order(const std::string& symbol, const std::string& side, const std::string& order_type,
                            double quantity, std::optional<double> price, const std::string& tif,
                            const std::optional<std::string>& position_effect,
                            const std::optional<std::string>& instrument_id) const override;
    std::string cancel_order(const std::string& account_id, const std::string& order_chain_id) const override;
    std::string close_position(const std::string& position_code, const std::string& symbol) const override;
    std::vector<SymbolSuggestion> search_symbol(const std::string& query) const override;
    Instrument get_instrument_info(const std::string& symbol) const override;
    void switch_account(const std::string& account_id) const override;
    void subscribe_quotes(const std::vector<std::string>& symbols) const override;
    event::Positions get_positions() const override;
    // TWS's open-orders answer, each order with TWS's word on it, followed by the orders of ours that it
    // settles (settle_unknown_outcomes); when it is the request's own whole answer, with the time it was asked.
    event::Orders get_orders() const override;
    std::string broker_name() const override;
    void request_order_history(std::int64_t from_ms, std::int64_t to_ms) const override;
    void disconnect() const override;
    // From the day's executions and the last status TWS gave on this connection (ended_orders.h). An order
    // whose record names no TWS order is left out. Fails when the executions cannot be had.
    std::vector<Order> ended_orders(const std::vector<Order>& no_longer_listed) const override;

private:
    // The error of an order command that TWS may have carried out; the open orders are asked for again.
    // `placed`: the order a place left unknown, which its executions may yet show filled.
    CoreError outcome_unknown(std::string text, std::optional<tws::OrderId> placed = std::nullopt) const;

    std::shared_ptr<std::atomic<bool>> shutdown_;
    mutable std::mutex client_mutex_;
    mutable std::shared_ptr<tws::Client> client_;
    mutable std::shared_mutex account_mutex_;
    mutable std::string account_;
    const std::vector<std::string> managed_accounts_;
    const IbkrTimings timings_;
    mutable PnlFeed pnl_feed_;
    mutable FollowUps follow_ups_;
    mutable OrderWords order_words_;
    mutable std::mutex events_mutex_;  // also orders an account switch with its event
    mutable std::optional<Sender<BrokerEvent>> events_;
    mutable std::mutex placed_mutex_;  // also guards the two below
    mutable std::map<tws::OrderId, Order> placed_;
    mutable std::set<tws::OrderId> unknown_outcomes_;
    mutable std::map<IbkrOrderKey, tws::OrderStatus> last_statuses_;
};

// The same as IbkrClient::current_client.
std::shared_ptr<tws::Client> current_client(const IbkrClient& client);

}  // namespace tallomir
