/*
 * Keeps the page's picture of the connected account. apply_event visits each BrokerEvent onto one
 * private apply overload, which folds it into the store and reports whether the shown picture may
 * have changed. Positions and orders that arrive while no account is current wait in per-account
 * buffers until an Accounts or AccountSwitched event makes one current, and then every buffer is
 * emptied. Each change of the order list goes through replace_orders, so it gets a fresh
 * process-wide revision. serialize_app_state writes the whole store as the page's snapshot JSON,
 * and can leave the orders to be written apart.
 */
#include "model/app_state.h"

#include "diag.h"
#include "util/json_writer.h"

#include <algorithm>
#include <atomic>

namespace tallomir {

namespace {

// Positions without a symbol take the symbol of the first instrument whose id is their key's instrument id.
void fill_position_symbols(std::vector<Position>& positions, const std::vector<Instrument>& instruments) {
    // A position that already carries a symbol keeps it, even if the instrument list names
    // another. A position with no matching instrument keeps no symbol.
    for (auto& position : positions) {
        if (position.symbol || !position.position_key || !position.position_key->instrument_id) continue;
        const std::string& instrument_id = *position.position_key->instrument_id;
        const auto match = std::find_if(instruments.begin(), instruments.end(), [&](const Instrument& instrument) {
            return instrument.id && *instrument.id == instrument_id;
        });
        if (match != instruments.end()) position.symbol = match->symbol;
    }
}

// Moves the value out and erases the entry, so a buffered list is applied at most once; a missing
// key gives nullopt.
template <typename T>
std::optional<T> take(std::unordered_map<std::string, T>& map, const std::string& key) {
    const auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    std::optional<T> value = std::move(found->second);
    map.erase(found);
    return value;
}

// Shared by every store: a connection's new store must not reuse a revision that an earlier one gave to
// another list, since what was sent to the page outlives the store.
std::uint64_t next_orders_revision() {
    // One static counter serves every store. Pre-incrementing from 0 hands out 1 first, so no
    // store's list ever gets the 0 that marks a new store's empty list. It is atomic so that
    // stores used on different threads still never draw the same number.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}  // namespace

void AppState::replace_orders(std::vector<Order> list) {
    // The revision moves on even when the new list equals the old one, so callers compare
    // revisions, not contents.
    orders = std::move(list);
    orders_revision_ = next_orders_revision();
}

std::optional<std::string> AppState::current_account_id() const {
    if (!current_account) return std::nullopt;
    return current_account->id;
}

bool AppState::is_current_account(std::string_view account_id) const {
    // An empty id means "the current account", and with no current account nothing can be ruled
    // out, so both count as a match. For example, with "A1" current, "" and "A1" give true and
    // "B2" gives false.
    return account_id.empty() || !current_account || current_account->id == account_id;
}

// Applies the lists buffered for the account that has just become current, then drops every buffered list,
// so that lists which arrived before any account was current can never overwrite fresher ones later.
void AppState::apply_buffered_lists() {
    // With no current account nothing is applied, and the clears below simply drop every buffer.
    if (current_account) {
        const std::string& id = current_account->id;
        if (auto buffered = take(buffered_positions, id)) {
            // Symbols are filled from the instruments known now, not from those known when the
            // list was buffered.
            fill_position_symbols(*buffered, instruments);
            if (state_debug_enabled()) {
                diag_line("[state] Applying {} buffered positions for account {}", buffered->size(), id);
            }
            positions = std::move(*buffered);
        }
        if (auto buffered = take(buffered_orders, id)) {
            if (state_debug_enabled()) {
                diag_line("[state] Applying {} buffered orders for account {}", buffered->size(), id);
            }
            replace_orders(std::move(*buffered));
        }
    }
    // This runs after both takes, so lists buffered for any other account are discarded as well.
    buffered_positions.clear();
    buffered_orders.clear();
}

std::optional<AccountMetrics> AppState::cached_metrics(const std::string& account_id) const {
    const auto found = metrics_cache.find(account_id);
    if (found == metrics_cache.end()) return std::nullopt;
    return found->second;
}

bool AppState::apply(event::Accounts&& event) {
    // Ids are compared rather than whole accounts. A change of current account, to or from none
    // included, brings back that account's cached metrics and empties positions and orders, so
    // nothing of the old account is shown under the new one. Afterwards any buffered lists for the
    // new account fill them again.
    const std::optional<std::string> old_id = current_account_id();
    std::optional<std::string> new_id;
    if (event.current_account) new_id = event.current_account->id;
    if (state_debug_enabled()) {
        diag_line("[state] ACCOUNTS: old_current={} new_current={} available={}", debug_text(old_id),
                  debug_text(new_id), event.available_accounts.size());
    }
    if (old_id != new_id) {
        metrics = new_id ? cached_metrics(*new_id) : std::nullopt;
        positions.clear();
        // The list is replaced only when it is not already empty, so an empty list keeps its
        // revision and whoever holds it need not resend it.
        if (!orders.empty()) replace_orders({});
        if (state_debug_enabled()) {
            diag_line("[state] Account changed \u2014 metrics_cached={}", metrics.has_value());
        }
    }
    current_account = std::move(event.current_account);
    accounts = std::move(event.available_accounts);
    apply_buffered_lists();
    return true;
}

bool AppState::apply(event::AccountSwitched&& event) {
    if (state_debug_enabled()) {
        diag_line("[state] ACCOUNT_SWITCHED: old={} new={}", debug_text(current_account_id()), event.account_id);
    }
    const auto found = std::find_if(accounts.begin(), accounts.end(),
                                    [&](const Account& account) { return account.id == event.account_id; });
    // An unknown id changes nothing, not even the buffers, and reports false.
    if (found == accounts.end()) {
        if (state_debug_enabled()) {
            diag_line("[state] ACCOUNT_SWITCHED: account {} not found in accounts list", event.account_id);
        }
        return false;
    }
    // Metrics are reloaded from the cache even when switching to the same account; positions and
    // orders survive only in that case.
    const bool same = current_account && current_account->id == event.account_id;
    current_account = *found;
    metrics = cached_metrics(event.account_id);
    if (!same) {
        positions.clear();
        if (!orders.empty()) replace_orders({});
    }
    if (state_debug_enabled()) {
        diag_line("[state] Switched to account {}, same={}, metrics_cached={}", event.account_id, same,
                  metrics.has_value());
    }
    // The account is current now: lists buffered for it apply at once; older buffers must not outlive this.
    apply_buffered_lists();
    return true;
}

bool AppState::apply(event::AccountMetrics&& event) {
    const bool matches = is_current_account(event.account_id);
    if (state_debug_enabled()) {
        diag_line("[state] ACCOUNT_METRICS accountId={} current={} matches={}", event.account_id,
                  debug_text(current_account_id()), matches);
    }
    // Metrics for any named account are cached, current or not, so a later switch to that account
    // shows them at once. An empty id names no account and is not cached.
    if (!event.account_id.empty()) metrics_cache[event.account_id] = event.metrics;
    if (matches) {
        if (state_debug_enabled()) {
            diag_line("[state] Metrics values: equity={} bp={} openPl={} dayRpl={}", debug_text(event.metrics.equity),
                      debug_text(event.metrics.stock_buying_power), debug_text(event.metrics.open_pl),
                      debug_text(event.metrics.day_closed_pl));
        }
        metrics = std::move(event.metrics);
    }
    return matches;
}

bool AppState::apply(event::Orders&& event) {
    // Only a named list is buffered. An unnamed list that arrives with no account current passes
    // is_current_account and replaces the shown list directly. A later list for the same account
    // overwrites the buffered one.
    if (!current_account && !event.account_id.empty()) {
        buffered_orders[event.account_id] = std::move(event.orders);
        return false;
    }
    if (!is_current_account(event.account_id)) return false;
    replace_orders(std::move(event.orders));
    return true;
}

bool AppState::apply(event::Positions&& event) {
    // An answer that crossed a later one on its way here would bring back what that one has shown gone.
    if (event.asked != 0 && event.asked < positions_asked_) return false;
    if (!current_account && !event.account_id.empty()) {
        buffered_positions[event.account_id] = std::move(event.positions);
        // A buffered read also raises the mark, so a staler answer cannot land after a newer one
        // that is still waiting in the buffer.
        positions_asked_ = std::max(positions_asked_, event.asked);
        return false;
    }
    if (!is_current_account(event.account_id)) return false;
    positions_asked_ = std::max(positions_asked_, event.asked);
    fill_position_symbols(event.positions, instruments);
    positions = std::move(event.positions);
    return true;
}

bool AppState::apply(event::Instruments&& event) {
    // Instruments are keyed by symbol. A newer one replaces the stored one in place, keeping its
    // first-seen position; a repeat within one event also replaces the earlier one.
    for (auto& instrument : event.instruments) {
        if (state_debug_enabled()) {
            diag_line("[state] INSTRUMENT sym={} additionalFields={}", debug_text(instrument.symbol),
                      debug_text(instrument.additional_fields));
        }
        const auto same_symbol = std::find_if(instruments.begin(), instruments.end(),
                                              [&](const Instrument& known) { return known.symbol == instrument.symbol; });
        if (same_symbol != instruments.end()) *same_symbol = std::move(instrument);
        else instruments.push_back(std::move(instrument));
    }
    return true;
}

bool AppState::apply(event::PriceUpdate&& event) {
    const PriceQuote& quote = event.quote;
    if (state_debug_enabled()) {
        diag_line("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}", quote.symbol, debug_text(quote.bid),
                  debug_text(quote.ask), debug_text(quote.last));
    }
    // try_emplace creates an empty quote only for a new symbol. Only the fields present in the
    // update are then overwritten, so an update with only a bid keeps the last known ask, last and
    // timestamp.
    PriceQuote& kept = prices.try_emplace(quote.symbol, PriceQuote{quote.symbol, {}, {}, {}, {}}).first->second;
    if (quote.bid) kept.bid = quote.bid;
    if (quote.ask) kept.ask = quote.ask;
    if (quote.last) kept.last = quote.last;
    if (quote.timestamp) kept.timestamp = quote.timestamp;
    return true;
}

bool AppState::apply(event::ShortLocateDestinations&& event) {
    if (state_debug_enabled()) {
        diag_line("[state] SHORT_LOCATE_DESTINATIONS: {}", debug_text(event.destinations));
    }
    short_locate_destinations = std::move(event.destinations);
    // The destinations are not part of the snapshot, so the shown picture cannot change.
    return false;
}

bool AppState::apply(event::Heartbeat&&) { return false; }

bool AppState::apply_event(BrokerEvent event) {
    // The variant is moved in, so each overload can take its lists without copying.
    return std::visit([this](auto&& variant) { return apply(std::move(variant)); }, std::move(event));
}

namespace {

// Roughly what each record takes in the snapshot (an order with every field and a leg is about 660 bytes):
// enough to write a whole snapshot without growing the text on the way.
std::size_t expected_snapshot_size(const AppState& state, bool with_orders = true) {
    // For example, 2 orders, 3 positions, 1 instrument, 4 prices and 1 account give 2048 + 1536 +
    // 2048 + 640 = 6272 bytes.
    return 2048 + (with_orders ? 768 * state.orders.size() : 0) +
           512 * (state.positions.size() + state.instruments.size()) +
           128 * (state.prices.size() + state.accounts.size());
}

template <typename List, typename Write>
std::size_t write_list(JsonBuffer& out, const List& list, Write write) {
    // The offset where the array starts is returned; the callers here ignore it.
    const std::size_t begin = out.size();
    out.put('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out.put(',');
        write(list[i], out);
    }
    out.put(']');
    return begin;
}

// Writes the orders as a standalone array into apart.text and records each order's begin and end
// offsets, so a single order's object can be cut out without parsing. Clearing first lets one
// OrdersApart be reused across snapshots.
void write_orders_apart(const std::vector<Order>& orders, OrdersApart& apart) {
    apart.text.clear();
    apart.items.clear();
    apart.items.reserve(orders.size());
    JsonBuffer buffer(apart.text);
    buffer.expect(16 + 768 * orders.size());
    write_list(buffer, orders, [&](const Order& r, JsonBuffer& o) {
        const std::size_t begin = o.size();
        serialize_order(r, o);
        apart.items.emplace_back(begin, o.size());
    });
}

}  // namespace

void serialize_app_state(const AppState& state, std::string& out, OrdersApart* orders_apart) {
    JsonBuffer buffer(out);
    // When the orders go apart, their 768 bytes per order are left out of the estimate.
    buffer.expect(orders_apart == nullptr ? expected_snapshot_size(state) : expected_snapshot_size(state, false));
    JsonFields w(buffer);
    if (state.current_account) serialize_account(*state.current_account, w.key("current_account"));
    else w.null_field("current_account");

    write_list(w.key("accounts"), state.accounts, [](const Account& a, JsonBuffer& o) { serialize_account(a, o); });
    if (state.metrics) serialize_account_metrics(*state.metrics, w.key("metrics"));
    else w.null_field("metrics");
    write_list(w.key("positions"), state.positions,
               [](const Position& p, JsonBuffer& o) { serialize_position(p, o); });
    if (orders_apart == nullptr) {
        write_list(w.key("orders"), state.orders, [](const Order& r, JsonBuffer& o) { serialize_order(r, o); });
    } else {
        JsonBuffer& slot = w.key("orders");
        // The offset is taken before the placeholder is appended, so `at` points at the "null"
        // that the caller can swap for the array. With `write` false, only the placeholder is
        // written, and the text and items are left as they were.
        orders_apart->at = slot.size();
        slot.append("null");
        if (orders_apart->write) write_orders_apart(state.orders, *orders_apart);
    }
    write_list(w.key("instruments"), state.instruments,
               [](const Instrument& i, JsonBuffer& o) { serialize_instrument(i, o); });

    // The prices form one JSON object keyed by symbol, in the std::map's sorted key order.
    JsonFields prices(w.key("prices"));
    for (const auto& [symbol, quote] : state.prices) serialize_price_quote(quote, prices.data_key(symbol));
    prices.close();

    w.field("connected", state.connected);
    w.field("status", state.status);
    w.close();
}

std::string serialize_app_state(const AppState& state) {
    // This form always writes the orders inline.
    std::string out;
    serialize_app_state(state, out);
    return out;
}

}  // namespace tallomir
