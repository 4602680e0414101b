/*
 * Keeps one TWS connection's state behind small separate locks and builds broker records from TWS
 * answers. The TWS handle is copied out under its mutex for each request and taken out once at
 * disconnect; after that current_client throws. The placed orders, the ids whose outcome is
 * unknown and the last status per order key share placed_mutex_. The order-update thread clears
 * unknowns through note_report, and get_orders settles the rest from the day's executions. PnlFeed
 * holds the current account's P&L subscription: a switch of account moves it and disconnect closes
 * it.
 */
#include "ibkr/ibkr_client.h"

#include "diag.h"
#include "error.h"
#include "ibkr/ended_orders.h"
#include "ibkr/positions_orders.h"

#include <algorithm>
#include <fmt/format.h>

namespace tallomir {

Account make_ibkr_account(const std::string& account_id) {
    Account account;
    account.id = account_id;
    account.account_code = account_id;
    // A prefix test: rfind from position 0 matches only at the start, so "DU123" is paper and
    // "U1DU2" is not.
    account.paper_money = account_id.rfind("DU", 0) == 0;
    account.currency = "USD";
    return account;
}

// ---- PnlFeed ----

void PnlFeed::open(tws::Subscription<tws::PnL> subscription, std::string account_id) {
    std::lock_guard lock(mutex_);
    // A closed feed never reopens, so a subscription opened after disconnect is dropped here.
    if (closed_) return;  // dropping the subscription cancels it
    subscription_ = std::move(subscription);
    account_id_ = std::move(account_id);
}

PnlFeed::Poll PnlFeed::poll() {
    std::lock_guard lock(mutex_);
    // A poll before the first open also gives Ended, which ends the P&L thread's loop.
    if (closed_ || !subscription_) return Ended{};
    // try_next is tried before ended, so updates queued before the subscription ended are still
    // handed out first.
    if (auto pnl = subscription_->try_next()) return Update{*pnl, account_id_};
    if (subscription_->ended()) return Ended{};
    return Idle{};
}

void PnlFeed::move_to(tws::Client& client, const std::string& account_id) {
    std::lock_guard lock(mutex_);
    // Switching to the account the feed already follows opens no second TWS request.
    if (closed_ || (subscription_ && account_id_ == account_id)) return;
    auto moved = client.pnl(account_id);  // may throw; the old subscription then stays
    subscription_ = std::move(moved);     // the old one is cancelled as it is replaced
    account_id_ = account_id;
}

void PnlFeed::close() {
    std::lock_guard lock(mutex_);
    // The flag outlives the subscription: every later open and move_to does nothing.
    closed_ = true;
    subscription_.reset();
}

// ---- IbkrClient ----

IbkrClient::IbkrClient(std::shared_ptr<std::atomic<bool>> shutdown, std::shared_ptr<tws::Client> client,
                       std::string account_id, std::vector<std::string> managed_accounts, IbkrTimings timings)
    : shutdown_(std::move(shutdown)),
      client_(std::move(client)),
      account_(std::move(account_id)),
      managed_accounts_(std::move(managed_accounts)),
      timings_(std::move(timings)) {}

IbkrClient::~IbkrClient() = default;

std::shared_ptr<tws::Client> IbkrClient::current_client() const {
    std::shared_ptr<tws::Client> copy;
    {
        std::lock_guard lock(client_mutex_);
        copy = client_;
    }
    // The copy is used outside the lock, so a disconnect that empties the slot meanwhile leaves
    // this caller a handle until it lets go.
    if (!copy) throw CoreError::config("IBKR client disconnected");
    return copy;
}

std::shared_ptr<tws::Client> current_client(const IbkrClient& client) { return client.current_client(); }

std::string IbkrClient::account() const {
    // Readers share the lock; only switch_account takes it exclusively.
    std::shared_lock lock(account_mutex_);
    return account_;
}

void IbkrClient::attach_events(Sender<BrokerEvent> sender) const {
    std::lock_guard lock(events_mutex_);
    // emplace replaces any sender attached earlier.
    events_.emplace(std::move(sender));
}

std::optional<Order> IbkrClient::placed_order(tws::OrderId order_id) const {
    std::lock_guard lock(placed_mutex_);
    const auto found = placed_.find(order_id);
    if (found == placed_.end()) return std::nullopt;
    return found->second;
}

void IbkrClient::note_report(tws::OrderId order_id, std::int64_t perm_id, const tws::OrderStatus* status) const {
    std::lock_guard lock(placed_mutex_);
    // Any report for the id, with or without a status, ends its unknown outcome.
    unknown_outcomes_.erase(order_id);
    // The key is the order id when it is nonzero, else the perm id: order 12 is {12, 0}, and a
    // hand-entered order with perm id 77 is {0, 77}.
    if (status != nullptr) last_statuses_.insert_or_assign(ibkr_order_key(order_id, perm_id), *status);
}

std::vector<Order> IbkrClient::settle_unknown_outcomes(const std::shared_ptr<tws::Client>& client,
                                                       const std::vector<Order>& open_orders) const {
    // The map orders them by id, so settled records come out in ascending order id.
    std::map<tws::OrderId, Order> unlisted;  // unknown, and not in the answer
    {
        std::lock_guard lock(placed_mutex_);
        for (const Order& listed : open_orders) {
            // An order in the answer is alive, so it stops being unknown even if no report of it
            // came.
            if (const auto key = ibkr_key_of(listed)) unknown_outcomes_.erase(key->first);
        }
        // Copies of the placed records are taken under the lock so that the executions request
        // below runs without it.
        for (const tws::OrderId order_id : unknown_outcomes_) {
            if (const auto placed = placed_.find(order_id); placed != placed_.end()) {
                unlisted.emplace(order_id, placed->second);
            }
        }
    }
    // Nothing unlisted: TWS is not asked for executions.
    if (unlisted.empty()) return {};
    std::vector<tws::Execution> executions;
    try {
        executions = fetch_ibkr_executions(client);
    } catch (const CoreError&) {
        return {};  // the fetcher has said why; they stay unknown
    }
    std::vector<Order> settled;
    for (auto& [order_id, order] : unlisted) {
        // With a perm id of 0 the key is {order_id, 0} for any nonzero order id.
        const auto its = executions_of(ibkr_order_key(order_id, 0), order, executions);
        // Without executions the order stays unknown.
        if (its.empty()) continue;
        // With no status passed, the record is FILLED when the executions cover the whole order,
        // else CANCELLED partly filled.
        settled.push_back(ended_ibkr_order(order_words_.applied_to(std::move(order), order_id), its, nullptr));
        // Only settled orders leave the unknowns; the lock is retaken for each one.
        std::lock_guard lock(placed_mutex_);
        unknown_outcomes_.erase(order_id);
    }
    return settled;
}

std::vector<Order> IbkrClient::ended_orders(const std::vector<Order>& no_longer_listed) const {
    const auto client = current_client();
    // One fetch serves every order; if it throws, or there is no client, the whole call fails and
    // no partial list is returned.
    const std::vector<tws::Execution> executions = fetch_ibkr_executions(client);
    std::vector<Order> ended;
    for (const Order& order : no_longer_listed) {
        const auto key = ibkr_key_of(order);
        // Records naming no TWS order are skipped, so the result may be shorter than the input.
        if (!key) continue;
        std::optional<tws::OrderStatus> last_status;
        {
            std::lock_guard lock(placed_mutex_);
            const auto found = last_statuses_.find(*key);
            // The status is copied under the lock; the pointer below refers to this copy, which
            // lives through the call.
            if (found != last_statuses_.end()) last_status = found->second;
        }
        ended.push_back(ended_ibkr_order(order, executions_of(*key, order, executions),
                                         last_status ? &*last_status : nullptr));
    }
    return ended;
}

void IbkrClient::detach_events() const {
    std::lock_guard lock(events_mutex_);
    // Dropping this sender lets the channel close once the stream threads drop theirs.
    events_.reset();
}

void IbkrClient::switch_account(const std::string& account_id) const {
    // Checked before any lock or request, so an unmanaged id changes nothing.
    if (std::find(managed_accounts_.begin(), managed_accounts_.end(), account_id) == managed_accounts_.end()) {
        throw CoreError::config(fmt::format("Account {} is not managed by this TWS/Gateway", account_id));
    }
    // One lock orders the switch and its event, so that two switches report in the order they happened.
    std::lock_guard lock(events_mutex_);
    std::shared_ptr<tws::Client> client;
    {
        std::lock_guard client_lock(client_mutex_);
        client = client_;
    }
    // After disconnect the P&L move is skipped, but the account id still changes and the event is
    // sent.
    if (client) {
        try {
            pnl_feed_.move_to(*client, account_id);
        } catch (const tws::TwsError& error) {
            // A failed move throws before the account is replaced, so the id and the feed stay on
            // the old account and no event is sent.
            throw CoreError::config(fmt::format("Failed to start P&L stream: {}", error.what()));
        }
    }
    {
        std::unique_lock account_lock(account_mutex_);
        account_ = account_id;
    }
    // No event when no sender is attached, before start or after the poller ended.
    if (events_) events_->send(BrokerEvent{event::AccountSwitched{account_id}});
}

void IbkrClient::subscribe_quotes(const std::vector<std::string>&) const {}

void IbkrClient::request_order_history(std::int64_t, std::int64_t) const {}

std::string IbkrClient::broker_name() const { return "ibkr"; }

std::string IbkrClient::close_position(const std::string&, const std::string& symbol) const {
    throw CoreError::config(fmt::format("Use close_symbol_position for {} instead", symbol));
}

event::Positions IbkrClient::get_positions() const {
    const auto client = current_client();
    return fetch_ibkr_positions(client, account());
}

event::Orders IbkrClient::get_orders() const {
    const auto client = current_client();
    event::Orders answer = fetch_ibkr_open_orders(client);
    answer.account_id = account();
    for (Order& order : answer.orders) {
        // Hand-entered orders, keyed by perm id, keep the record as TWS gave it.
        if (const auto key = ibkr_key_of(order); key && key->first != 0) {
            order = order_words_.applied_to(std::move(order), key->first);
        }
    }
    // Settling runs after the words are applied, and its records follow the listed ones.
    std::vector<Order> settled = settle_unknown_outcomes(client, answer.orders);
    answer.orders.insert(answer.orders.end(), std::make_move_iterator(settled.begin()),
                         std::make_move_iterator(settled.end()));
    return answer;
}

void IbkrClient::disconnect() const {
    diag_line("[ibkr] disconnect: setting shutdown flag");
    // The flag is set first, so the background loops stop at their next check even when the client
    // is already gone.
    shutdown_->store(true);
    std::shared_ptr<tws::Client> taken;
    {
        std::lock_guard lock(client_mutex_);
        // Taking the handle out under the lock makes a second disconnect find the slot empty and
        // return early.
        taken = std::move(client_);
        client_.reset();
    }
    if (!taken) {
        diag_line("[ibkr] disconnect: client already gone");
        return;
    }
    // Cancel the P&L request, then close the socket now rather than when the last holder lets go:
    // every pending call and subscription ends with it.
    pnl_feed_.close();
    taken->close();
    taken.reset();
    diag_line("[ibkr] disconnect: client dropped, subscriptions will unblock");
}

}  // namespace tallomir
