// The operations of a session: registering each request's route, then sending it.

#include "tws/encode.h"
#include "tws/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

namespace tallomir::tws::detail {

namespace {

// Waits for a one-shot answer stream; a failure ends it with the failure, the deadline with Timeout.
template <typename T>
T await_answer(Stream<T>& stream, Deadline deadline, const char* what) {
    // A value that arrives in time wins. Otherwise the stream's own failure is checked before
    // `ended_by_source`, so a stream that carries an error reports that error and not the generic
    // lost-connection text.
    if (auto value = stream.next(deadline)) return std::move(*value);
    if (auto failure = stream.failure()) throw *failure;
    if (stream.ended_by_source()) {
        throw TwsError(TwsError::Kind::ConnectionLost, fmt::format("the {} request ended without an answer", what));
    }
    // Reached only when no value came, no failure is attached and the source did not end the
    // stream, which leaves the deadline as the cause.
    throw TwsError(TwsError::Kind::Timeout, fmt::format("TWS/Gateway did not answer the {} request in time", what));
}

// Adds one word of TWS about a placed order to the outcome; true once it decides the outcome.
bool take_word(const OrderUpdate& word, PlaceOutcome& outcome) {
    // A notice decides the outcome only when its code refuses the order. Any other notice is kept,
    // and the last kept one can later become the refusal reason.
    if (const auto* notice = std::get_if<Notice>(&word)) {
        if (refuses_order(notice->code)) {
            outcome.kind = PlaceOutcome::Kind::Refused;
            outcome.refusal = *notice;
            return true;
        }
        outcome.notices.push_back(*notice);
        return false;
    }
    // `filled` stays 0.0 for an OpenOrder, so an open order whose status ends it unfilled always
    // counts as a refusal.
    std::string status;
    double filled = 0.0;
    if (const auto* order_status = std::get_if<OrderStatus>(&word)) {
        status = order_status->status;
        filled = order_status->filled;
    } else if (const auto* open_order = std::get_if<OpenOrder>(&word)) {
        status = open_order->state.status;
    } else {
        // Other kinds of update neither decide the outcome nor are recorded.
        return false;
    }
    // For example, an OrderStatus whose status passes `ends_unfilled_order` with filled 0.0 is
    // Refused. The same status with filled 2.0 is Accepted, because part of the order traded.
    if (ends_unfilled_order(status) && filled == 0.0) {
        outcome.kind = PlaceOutcome::Kind::Refused;
        outcome.refusing_status = std::move(status);
        if (!outcome.notices.empty()) outcome.refusal = outcome.notices.back();  // TWS's reason, as it told it
        return true;
    }
    // Any status that is not a refusing one decides the order as accepted, whatever it says.
    outcome.kind = PlaceOutcome::Kind::Accepted;
    return true;
}

}  // namespace

// ---- serialised requests ----------------------------------------------------------------------------

void Session::wait_for_slot(bool& busy, Deadline deadline, const char* what) {
    // Caller holds no lock; this takes mutex_ and returns with the slot taken and the lock released.
    std::unique_lock lock(mutex_);
    // The loop re-checks after every wake, because `state_changed_` is notified for more than this
    // slot. A timeout throws only if the slot is still busy and the connection is still up. If the
    // slot frees at that same moment, the loop ends and takes it.
    while (busy && connected_) {
        if (state_changed_.wait_until(lock, deadline) == std::cv_status::timeout && busy && connected_) {
            throw TwsError(TwsError::Kind::Timeout,
                           fmt::format("another {} request was still running when the deadline passed", what));
        }
    }
    // A connection lost while waiting gives NotConnected even if the slot happens to be free.
    if (!connected_) throw not_connected_error();
    // From here on the caller owns the slot. It must clear `busy` and notify `state_changed_`,
    // either on a failed send or in the subscription's release.
    busy = true;
}

// ---- operations -------------------------------------------------------------------------------------

std::vector<std::string> Session::managed_accounts(Deadline deadline) {
    // The waiter is registered and the request sent under one hold of `mutex_`. That lock guards
    // the waiter list, so an answer cannot be dispatched before the waiter is in it.
    auto stream = std::make_shared<Stream<std::vector<std::string>>>();
    {
        std::lock_guard lock(mutex_);
        if (!connected_) throw not_connected_error();
        account_waiters_.push_back(stream);
        send(encode::req_managed_accounts());
    }
    auto unregister = [&] {
        std::lock_guard lock(mutex_);
        std::erase(account_waiters_, stream);
    };
    try {
        auto accounts = await_answer(*stream, deadline, "managed-accounts");
        return accounts;
    } catch (...) {
        // On timeout or failure the waiter is removed, so a late answer is not handed to a stream
        // that nobody reads.
        unregister();
        throw;
    }
}

// Same pattern as `managed_accounts`: register under the lock, send, and unregister only if the
// wait throws.
std::int64_t Session::current_time(Deadline deadline) {
    auto stream = std::make_shared<Stream<std::int64_t>>();
    {
        std::lock_guard lock(mutex_);
        if (!connected_) throw not_connected_error();
        time_waiters_.push_back(stream);
        send(encode::req_current_time());
    }
    try {
        return await_answer(*stream, deadline, "current-time");
    } catch (...) {
        std::lock_guard lock(mutex_);
        std::erase(time_waiters_, stream);
        throw;
    }
}

Subscription<AccountSummaryItem> Session::account_summary(const std::string& group, const std::string& tags,
                                                          Deadline slot_deadline) {
    // The id and bytes are made before the slot is taken, so an encoding failure never leaves
    // `summary_busy_` set.
    const RequestId req_id = next_id();
    std::string request = encode::req_account_summary(req_id, group, tags);  // may refuse the text
    wait_for_slot(summary_busy_, slot_deadline, "account summary");
    auto stream = std::make_shared<Stream<AccountSummaryItem>>();
    {
        std::lock_guard lock(mutex_);
        routes_.summaries[req_id] = stream;
        try {
            send(std::move(request));
        } catch (...) {
            routes_.summaries.erase(req_id);
            summary_busy_ = false;
            state_changed_.notify_all();
            throw;
        }
    }
    // The release callback holds the session weakly, so a subscription never keeps a closed
    // session alive. Once the session is gone, releasing does nothing.
    std::weak_ptr<Session> weak = weak_from_this();
    return Subscription<AccountSummaryItem>(stream, req_id, [weak, req_id] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            // Only the release that actually removes the route sends the cancel and frees the
            // slot, so releasing twice is harmless.
            if (self->routes_.summaries.erase(req_id) == 0) return;  // ended already
            self->send_if_connected(encode::cancel_account_summary(req_id));
            self->summary_busy_ = false;
        }
        // The notify comes after the lock is dropped, so woken waiters can take `mutex_` at once.
        self->state_changed_.notify_all();
    });
}

Subscription<PositionRow> Session::positions(Deadline slot_deadline, std::uint64_t* asked) {
    // Numbered while the slot is held, as it goes out: a connection's answers come in the order of its requests.
    static std::atomic<std::uint64_t> positions_requests{0};
    wait_for_slot(positions_busy_, slot_deadline, "positions");
    auto stream = std::make_shared<Stream<PositionRow>>();
    {
        std::lock_guard lock(mutex_);
        positions_ = stream;
        try {
            send(encode::req_positions());
            // The number is drawn only after `send` succeeds, so a failed send does not use one
            // up. `asked` may be null.
            const std::uint64_t number = positions_requests.fetch_add(1) + 1;
            if (asked) *asked = number;
        } catch (...) {
            positions_.reset();
            positions_busy_ = false;
            state_changed_.notify_all();
            throw;
        }
    }
    std::weak_ptr<Session> weak = weak_from_this();
    std::weak_ptr<Stream<PositionRow>> weak_stream = stream;
    // There is no request id for positions, so -1 is passed in its place.
    return Subscription<PositionRow>(stream, -1, [weak, weak_stream] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            auto stream = weak_stream.lock();
            // Comparing with `positions_` keeps the release of an older subscription from
            // cancelling a newer request that has since replaced it. The stream is held weakly so
            // the callback does not keep it alive.
            if (!stream || self->positions_ != stream) return;  // ended already
            self->positions_.reset();
            self->send_if_connected(encode::cancel_positions());
            self->positions_busy_ = false;
        }
        self->state_changed_.notify_all();
    });
}

Subscription<OpenOrdersItem> Session::all_open_orders(Deadline slot_deadline) {
    wait_for_slot(open_orders_busy_, slot_deadline, "open orders");
    auto stream = std::make_shared<Stream<OpenOrdersItem>>();
    {
        std::lock_guard lock(mutex_);
        open_orders_ = stream;
        try {
            send(encode::req_all_open_orders());
            // For example, on the first request no end is due, so the answer is its own and the
            // count becomes 1. If that subscription is released before its end arrives and a
            // second request is sent, the second is marked not its own and the count becomes 2.
            open_orders_answer_own_ = open_orders_ends_due_ == 0;
            // The count rises only after the bytes were handed off, matching an end that TWS will
            // send.
            ++open_orders_ends_due_;
        } catch (...) {
            open_orders_.reset();
            open_orders_busy_ = false;
            state_changed_.notify_all();
            throw;
        }
    }
    std::weak_ptr<Session> weak = weak_from_this();
    std::weak_ptr<Stream<OpenOrdersItem>> weak_stream = stream;
    return Subscription<OpenOrdersItem>(stream, -1, [weak, weak_stream] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            auto stream = weak_stream.lock();
            if (!stream || self->open_orders_ != stream) return;
            // TWS has no cancel for this request; what is left of its answer reaches the order updates.
            self->open_orders_.reset();
            self->open_orders_busy_ = false;
        }
        self->state_changed_.notify_all();
    });
}

Subscription<OrderUpdate> Session::order_updates() {
    auto stream = std::make_shared<Stream<OrderUpdate>>();
    {
        std::lock_guard lock(mutex_);
        if (!connected_) throw not_connected_error();
        // The session keeps only a weak pointer, so the caller's Subscription alone owns the
        // stream.
        order_updates_.push_back(stream);
    }
    return Subscription<OrderUpdate>(stream, -1, nullptr);  // released streams are dropped at the next item
}

// There is no slot here: each PnL stream is routed by its own request id, so any number can run at
// once.
Subscription<PnL> Session::pnl(const std::string& account, const std::string& model_code) {
    const RequestId req_id = next_id();
    std::string request = encode::req_pnl(req_id, account, model_code);
    auto stream = std::make_shared<Stream<PnL>>();
    {
        std::lock_guard lock(mutex_);
        if (!connected_) throw not_connected_error();
        routes_.pnls[req_id] = stream;
        send(std::move(request));
    }
    std::weak_ptr<Session> weak = weak_from_this();
    return Subscription<PnL>(stream, req_id, [weak, req_id] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        if (self->routes_.pnls.erase(req_id) == 0) return;
        self->send_if_connected(encode::cancel_pnl(req_id));
    });
}

void Session::place_order(OrderId order_id, const Contract& contract, const Order& order) {
    // This send does not wait for an answer. When the connection is gone, `send` throws
    // NotConnected.
    send(encode::place_order(order_id, contract, order));
}

PlaceOutcome Session::place_order(OrderId order_id, const Contract& contract, const Order& order,
                                  Deadline first_word_deadline) {
    std::string request = encode::place_order(order_id, contract, order);  // may refuse the text
    auto stream = std::make_shared<Stream<OrderUpdate>>();
    {
        std::lock_guard lock(mutex_);
        if (!connected_) throw not_connected_error();
        // `operator[]` replaces any stream already waiting on the same order id. The earlier
        // caller then finds at cleanup that the entry is no longer its own, and leaves it.
        first_words_[order_id] = stream;  // before sending: the answer may come at once
        try {
            send(std::move(request));
        } catch (...) {
            first_words_.erase(order_id);
            throw;
        }
    }
    PlaceOutcome outcome;
    // `next` returns empty when the deadline passes or the stream ends, which ends the loop
    // without a decision.
    while (auto word = stream->next(first_word_deadline)) {
        if (take_word(*word, outcome)) break;
    }
    {
        std::lock_guard lock(mutex_);
        // The entry is erased only if it still points at this stream, so a later placement with
        // the same id keeps its route.
        if (auto it = first_words_.find(order_id); it != first_words_.end() && it->second == stream) {
            first_words_.erase(it);
        }
    }
    // An outcome still NoWord after the loop is returned to the caller as it is, unless the stream
    // carries a failure. That case is reported as a lost connection.
    if (outcome.kind == PlaceOutcome::Kind::NoWord) {
        if (auto failure = stream->failure()) {
            throw TwsError(TwsError::Kind::ConnectionLost,
                           fmt::format("{} before the order was answered", failure->what()));
        }
    }
    return outcome;
}

Subscription<CancelReply> Session::cancel_order(OrderId order_id) {
    std::string request = encode::cancel_order(order_id);
    auto stream = std::make_shared<Stream<CancelReply>>();
    {
        std::lock_guard lock(mutex_);
        if (!connected_) throw not_connected_error();
        // A multimap, because several cancels of one order may be in flight at once. Each release
        // removes only its own entry.
        cancels_.emplace(order_id, stream);
        send(std::move(request));
    }
    std::weak_ptr<Session> weak = weak_from_this();
    std::weak_ptr<Stream<CancelReply>> weak_stream = stream;
    return Subscription<CancelReply>(stream, order_id, [weak, weak_stream, order_id] {
        auto self = weak.lock();
        auto stream = weak_stream.lock();
        // The map holds the stream strongly, so an expired weak pointer means the entry was
        // already removed.
        if (!self || !stream) return;
        std::lock_guard lock(self->mutex_);
        auto [begin, end] = self->cancels_.equal_range(order_id);
        for (auto it = begin; it != end; ++it) {
            if (it->second == stream) {
                self->cancels_.erase(it);
                return;
            }
        }
    });
}

std::vector<ContractDescription> Session::matching_symbols(const std::string& pattern, Deadline deadline) {
    const RequestId req_id = next_id();
    std::string request = encode::req_matching_symbols(req_id, pattern);
    auto stream = std::make_shared<Stream<std::vector<ContractDescription>>>();
    {
        std::lock_guard lock(mutex_);
        if (!connected_) throw not_connected_error();
        routes_.symbols[req_id] = stream;
        send(std::move(request));
    }
    try {
        return await_answer(*stream, deadline, "matching-symbols");
    } catch (...) {
        std::lock_guard lock(mutex_);
        routes_.symbols.erase(req_id);
        throw;
    }
}

namespace {

// Reads an answer of rows to its end marker. A TWS error for the request ends it with that error; the
// deadline gives Timeout (`unroute` takes the stream out of its route first).
template <typename T, typename Unroute>
std::vector<T> await_rows(Stream<T>& stream, Deadline deadline, Unroute unroute, const char* what) {
    // Rows are collected until the stream ends or the deadline passes. On a timeout, the rows
    // gathered so far are dropped with the exception.
    std::vector<T> out;
    while (auto row = stream.next(deadline)) out.push_back(std::move(*row));
    // An end from the source gives either its error or every row collected. An empty vector is a
    // valid answer.
    if (stream.ended_by_source()) {
        if (auto failure = stream.failure()) throw *failure;
        return out;
    }
    // The route is removed before throwing, so later rows for this id find no stream.
    unroute();
    throw TwsError(TwsError::Kind::Timeout, fmt::format("TWS/Gateway did not finish the {} answer in time", what));
}

}  // namespace

std::vector<ContractDetails> Session::contract_details(const Contract& contract, Deadline deadline) {
    const RequestId req_id = next_id();
    std::string request = encode::req_contract_details(req_id, contract);
    auto stream = std::make_shared<Stream<ContractDetails>>();
    {
        std::lock_guard lock(mutex_);
        if (!connected_) throw not_connected_error();
        routes_.details[req_id] = stream;
        send(std::move(request));
    }
    // The `unroute` lambda captures by reference, which holds only because `await_rows` runs to
    // completion before this function returns.
    return await_rows(*stream, deadline, [&] {
        std::lock_guard lock(mutex_);
        routes_.details.erase(req_id);
    }, "contract-details");
}

std::vector<Execution> Session::executions(const ExecutionFilter& filter, Deadline deadline) {
    const RequestId req_id = next_id();
    std::string request = encode::req_executions(req_id, filter);  // may refuse the text
    auto stream = std::make_shared<Stream<Execution>>();
    {
        std::lock_guard lock(mutex_);
        if (!connected_) throw not_connected_error();
        routes_.executions[req_id] = stream;
        send(std::move(request));
    }
    // Same as `contract_details`: the route is removed only on timeout, and otherwise the answer's
    // end decides the result.
    return await_rows(*stream, deadline, [&] {
        std::lock_guard lock(mutex_);
        routes_.executions.erase(req_id);
    }, "executions");
}

}  // namespace tallomir::tws::detail
