/*
 * Answers the requests a client sends to the fake TWS gateway from state scripted on Impl:
 * summaries, positions, open orders, PnL, symbol search, contract details, order placement and
 * cancellation. Each answer copies the state it needs under `mutex` and releases the lock before
 * sending. A placed order is recorded in `placed` and then refused, rested in `book`, or filled
 * through fill(). fill() records the execution and calls apply_fill to move the positions.
 * answer_cancel takes orders back out of `book`. The scripted OrderReaction and CancelReaction
 * choose which message sequence the client sees.
 */
#include "fake_server.h"

namespace tallomir::fake_tws {

using text::number_text;
using text::to_double;

// Rows are sent in scripted order. The closing message follows only when summary_end is set, so a
// test can leave the request unfinished.
void FakeTws::Impl::answer_summary(Session& s, std::int64_t req) {
    std::vector<SummaryRow> rows;
    bool end;
    {
        std::lock_guard lock(mutex);
        rows = summary_rows;
        end = summary_end;
    }
    for (const auto& row : rows) s.send(messages::summary_row(req, row));
    if (end) s.send({"64", "1", std::to_string(req)});
}

void FakeTws::Impl::answer_positions(Session& s) {
    std::vector<PositionSpec> rows;
    bool end;
    {
        std::lock_guard lock(mutex);
        rows = positions;
        end = positions_end;
    }
    for (const auto& row : rows) s.send(messages::position(row));
    if (end) s.send({"62", "1"});
}

// Scripted entries go out first, each with its status before its open order when both are set.
// Then every order resting in `book` goes out as Submitted, with nothing filled and its whole
// quantity remaining.
void FakeTws::Impl::answer_open_orders(Session& s) {
    std::vector<OpenOrdersEntry> entries;
    std::vector<BookOrder> resting;
    bool end;
    {
        std::lock_guard lock(mutex);
        entries = open_orders;
        end = open_orders_end;
        for (const auto& [id, order] : book) resting.push_back(order);
    }
    for (const auto& e : entries) {
        if (e.status) s.send(messages::order_status(*e.status));
        if (e.open_order) s.send(messages::open_order(*e.open_order));
    }
    for (const auto& order : resting) {
        s.send(messages::open_order(spec_of(order, "Submitted")));
        s.send(messages::order_status(status_of(order, "Submitted", "0", order.placed.quantity, "0")));
    }
    if (end) s.send({"53", "1"});
}

// The request id is recorded in both the session's set and the shared set before anything is sent,
// and `changed` is notified after the lock is released. The first PnL message goes out only if
// pnl_first is scripted.
void FakeTws::Impl::answer_pnl(Session& s, std::int64_t req) {
    std::optional<PnlSpec> first;
    {
        std::lock_guard lock(mutex);
        s.pnl_requests.insert(req);
        active_pnl.insert(req);
        first = pnl_first;
    }
    changed.notify_all();
    if (first) s.send(messages::pnl(req, *first));
}

void FakeTws::Impl::answer_symbols(Session& s, std::int64_t req) {
    std::vector<SymbolSpec> samples;
    std::optional<std::pair<int, std::string>> error;
    bool silent;
    {
        std::lock_guard lock(mutex);
        samples = symbol_samples;
        error = symbol_error;
        silent = symbols_silent;
    }
    // symbols_silent wins over everything and sends nothing; a scripted error is sent instead of
    // the samples.
    if (silent) return;
    if (error) {
        s.send(messages::error(req, error->first, error->second));
        return;
    }
    s.send(messages::symbol_samples(req, samples));
}

void FakeTws::Impl::answer_contract_details(Session& s, std::int64_t req, const std::string& symbol) {
    std::optional<std::vector<ContractDetailsSpec>> found;
    bool silent;
    {
        std::lock_guard lock(mutex);
        silent = details_silent;
        if (auto it = details.find(symbol); it != details.end()) found = it->second;
    }
    // A symbol absent from `details` gets error 200; a symbol mapped to an empty list gets only
    // the closing message.
    if (silent) return;
    if (!found) {
        s.send(messages::error(req, 200, "No security definition has been found for the request"));
        return;
    }
    for (const auto& d : *found) s.send(messages::contract_details(req, d));
    s.send({"52", "1", std::to_string(req)});
}

OpenOrderSpec FakeTws::Impl::spec_of(const BookOrder& o, const std::string& status) {
    OpenOrderSpec spec;
    spec.order_id = o.placed.order_id;
    spec.con_id = con_id_of(o.placed.symbol);
    spec.symbol = o.placed.symbol;
    spec.sec_type = o.placed.sec_type;
    spec.exchange = o.placed.exchange;
    spec.currency = o.placed.currency;
    spec.action = o.placed.action;
    spec.quantity = o.placed.quantity;
    spec.order_type = o.placed.order_type;
    // Empty limit or aux prices go out as "0.0" rather than as empty fields.
    spec.lmt_price = o.placed.lmt_price.empty() ? "0.0" : o.placed.lmt_price;
    spec.aux_price = o.placed.aux_price.empty() ? "0.0" : o.placed.aux_price;
    spec.tif = o.placed.tif;
    spec.account = o.placed.account;
    spec.client_id = o.client_id;
    spec.perm_id = o.perm_id;
    spec.status = status;
    return spec;
}

OrderStatusSpec FakeTws::Impl::status_of(const BookOrder& o, const std::string& status, const std::string& filled,
                          const std::string& remaining, const std::string& avg) {
    OrderStatusSpec spec;
    spec.order_id = o.placed.order_id;
    spec.status = status;
    spec.filled = filled;
    spec.remaining = remaining;
    spec.avg_fill_price = avg;
    // The last fill price always equals the average fill price given.
    spec.last_fill_price = avg;
    spec.perm_id = o.perm_id;
    spec.client_id = o.client_id;
    return spec;
}

// Gives each symbol a stable contract id from a base-31 hash kept below 900000000 and then offset
// by 1000. Ids therefore lie in 1000..900000999, and the int64 never overflows. Example: "A" (65)
// gives (100000*31+65) % 900000000 = 3100065, plus 1000 is 3101065; an empty symbol gives 101000.
std::int64_t FakeTws::Impl::con_id_of(const std::string& symbol) {
    std::int64_t h = 100000;
    for (char c : symbol) h = (h * 31 + static_cast<unsigned char>(c)) % 900000000;
    return h + 1000;
}

void FakeTws::Impl::answer_place_order(Session& s, const Fields& f) {
    BookOrder order;
    order.placed = messages::decode_place_order(f);
    order.client_id = s.client_id;
    OrderReaction reaction;
    std::string fill_price;
    std::pair<int, std::string> notice;
    bool defined = false;
    {
        std::lock_guard lock(mutex);
        placed.push_back(order.placed);
        order.perm_id = ++next_perm_id;
        reaction = order_reaction;
        fill_price = this->fill_price;
        notice = order_notice;
        const auto known = details.find(order.placed.symbol);
        // `defined` is true only if `details` holds at least one contract for the symbol.
        defined = known != details.end() && !known->second.empty();
    }
    // Wakes waiters on `changed` once the order is in `placed`, with the lock already released.
    changed.notify_all();
    // TWS refuses an order for a contract it cannot define before anything else, and never works it.
    if (!defined && reaction != OrderReaction::Silent && reaction != OrderReaction::Unreported) {
        s.send(messages::error(order.placed.order_id, 200, "No security definition has been found for the request"));
        return;
    }
    // NoticeThenAccept sends the scripted notice and then carries on as Auto; NoticeOnly stops
    // after the notice.
    if (reaction == OrderReaction::NoticeThenAccept || reaction == OrderReaction::NoticeOnly) {
        s.send(messages::error(order.placed.order_id, notice.first, notice.second));
        if (reaction == OrderReaction::NoticeOnly) return;
        reaction = OrderReaction::Auto;
    }
    if (reaction == OrderReaction::Auto) {
        // Auto fills market orders at once and leaves every other order type resting.
        reaction = order.placed.order_type == "MKT" ? OrderReaction::Fill : OrderReaction::Rest;
    }
    const std::string& qty = order.placed.quantity;
    switch (reaction) {
    case OrderReaction::Silent: return;
    case OrderReaction::Reject:
        s.send(messages::error(order.placed.order_id, 201, "Order rejected - Reason: fake gateway refused the order"));
        s.send(messages::order_status(status_of(order, "Inactive", "0", qty, "0")));
        return;
    case OrderReaction::RejectNoStatus:
        s.send(messages::error(order.placed.order_id, 201, "Order rejected - Reason: fake gateway refused the order"));
        return;
    case OrderReaction::ReadOnly:
        s.send(messages::error(order.placed.order_id, 321,
                               "Error validating request.-'bN' : cause - The API interface is currently in "
                               "Read-Only mode."));
        return;
    // Unreported puts the order in `book` without telling the client, so fill_unreported or
    // cancel_unreported can end it later.
    case OrderReaction::Unreported: {
        std::lock_guard lock(mutex);
        book[order.placed.order_id] = order;
        return;
    }
    case OrderReaction::Rest: {
        {
            std::lock_guard lock(mutex);
            book[order.placed.order_id] = order;
        }
        s.send(messages::open_order(spec_of(order, "Submitted")));
        s.send(messages::order_status(status_of(order, "Submitted", "0", qty, "0")));
        return;
    }
    // FillUnreported records the execution and moves the positions but sends nothing.
    case OrderReaction::FillUnreported:
        fill(order, fill_price);
        return;
    // Of these cases only Fill reaches the sequence below: Auto and NoticeThenAccept were turned
    // into Fill or Rest above, and NoticeOnly has already returned.
    case OrderReaction::Fill:
    case OrderReaction::Auto:
    case OrderReaction::NoticeThenAccept:
    case OrderReaction::NoticeOnly: break;
    }
    // The fill sequence TWS sends for an order that fills at once.
    s.send(messages::open_order(spec_of(order, "PreSubmitted")));
    s.send(messages::order_status(status_of(order, "PreSubmitted", "0", qty, "0")));
    // fill takes `mutex` itself, as apply_fill does, so it is called with the lock released. The
    // exec id it makes is reused by the commission message.
    const KeptExecution kept = fill(order, fill_price);
    s.send(messages::execution(kept.execution));
    s.send(messages::open_order(spec_of(order, "Filled")));
    s.send(messages::order_status(status_of(order, "Filled", qty, "0", fill_price)));
    // The final open order repeats Filled with the commission and currency kept by fill attached.
    OpenOrderSpec with_commission = spec_of(order, "Filled");
    with_commission.commission = kept.commission.commission;
    with_commission.commission_currency = kept.commission.currency;
    s.send(messages::open_order(with_commission));
    s.send(messages::commission(kept.commission));
}

// Keeps the scripted positions in step with fills, so that a person trying the program sees them move.
void FakeTws::Impl::apply_fill(const BookOrder& order, double quantity, double price) {
    std::lock_guard lock(mutex);
    const double signed_qty = order.placed.action == "BUY" ? quantity : -quantity;
    for (auto& p : positions) {
        if (p.account == order.placed.account && p.symbol == order.placed.symbol) {
            const double old_qty = to_double(p.position);
            const double new_qty = old_qty + signed_qty;
            // The average cost is recomputed only when the fill adds to the position or opens it.
            // A fill against the position's sign, or one that brings it to zero, leaves avg_cost
            // as it was. Example: 100 at 10 plus a BUY of 50 at 16 gives 150 at (1000 + 800) / 150
            // = 12.
            if (new_qty != 0 && (old_qty == 0 || (old_qty > 0) == (signed_qty > 0))) {
                p.avg_cost = number_text((to_double(p.avg_cost) * old_qty + price * signed_qty) / new_qty);
            }
            p.position = number_text(new_qty);
            return;
        }
    }
    // When this account has no position in the symbol yet, a new one opens at the fill's signed
    // quantity and price.
    PositionSpec p;
    p.account = order.placed.account;
    p.con_id = con_id_of(order.placed.symbol);
    p.symbol = order.placed.symbol;
    p.position = number_text(signed_qty);
    p.avg_cost = number_text(price);
    positions.push_back(p);
}

void FakeTws::Impl::answer_cancel(Session& s, std::int64_t order_id) {
    CancelReaction reaction;
    std::optional<BookOrder> resting;
    {
        std::lock_guard lock(mutex);
        reaction = cancel_reaction;
        if (auto it = book.find(order_id); it != book.end()) {
            resting = it->second;
            // Only Auto, Cancel and Unreported take the order out of `book`; Silent, NotFound and
            // NotCancellable leave it resting.
            if (reaction == CancelReaction::Auto || reaction == CancelReaction::Cancel ||
                reaction == CancelReaction::Unreported) {
                book.erase(it);
            }
        }
    }
    // Auto becomes Cancel when the order was resting and NotFound otherwise.
    if (reaction == CancelReaction::Auto) reaction = resting ? CancelReaction::Cancel : CancelReaction::NotFound;
    const std::string id = std::to_string(order_id);
    switch (reaction) {
    case CancelReaction::Silent: return;
    case CancelReaction::Unreported: return;  // taken out of the book above
    case CancelReaction::NotFound:
        s.send(messages::error(order_id, 10147, "OrderId " + id + " that needs to be cancelled is not found."));
        return;
    case CancelReaction::NotCancellable:
        s.send(messages::error(order_id, 10148,
                               "OrderId " + id + " that needs to be cancelled cannot be cancelled, state: Filled."));
        return;
    case CancelReaction::Cancel:
    case CancelReaction::Auto: {
        BookOrder order = resting.value_or(BookOrder{});
        // A scripted Cancel for an order not in `book` reports a made-up order with this id and a
        // quantity of 100.
        if (!resting) {
            order.placed.order_id = order_id;
            order.placed.quantity = "100";
        }
        s.send(messages::order_status(status_of(order, "PendingCancel", "0", order.placed.quantity, "0")));
        s.send(messages::order_status(status_of(order, "Cancelled", "0", order.placed.quantity, "0")));
        s.send(messages::error(order_id, 202, "Order Canceled - reason:"));
        return;
    }
    }
}

}  // namespace tallomir::fake_tws
