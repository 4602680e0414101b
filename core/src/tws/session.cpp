#include "tws/session.h"

#include "diag.h"
#include "tws/decode.h"
#include "tws/encode.h"
#include "tws/messages.h"
#include "tws/wire.h"
#include "util/utf8.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace tallomir::tws::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

bool tws_debug() {
    static const bool enabled = init_debug_flag();
    return enabled;
}

long long millis(std::chrono::milliseconds d) { return static_cast<long long>(d.count()); }

// Codes 2100-2199 are notices about data farms and the like, never the failure of a request.
bool is_warning_code(std::int32_t code) { return code >= 2100 && code <= 2199; }

// Errors after which TWS sends nothing more about a cancel.
bool ends_cancel(std::int32_t code) {
    return code == 202 || code == 10147 || code == 10148 || code == 161 || code == 135;
}

TwsError server_error(const Notice& n) {
    return TwsError(TwsError::Kind::Server, fmt::format("TWS error {}: {}", n.code, n.message), n.code);
}

TwsError not_connected() {
    return TwsError(TwsError::Kind::NotConnected, "not connected to TWS/Gateway (the connection is closed)");
}

// Waits for a one-shot answer stream; a failure ends it with the failure, the deadline with Timeout.
template <typename T>
T await_answer(Stream<T>& stream, Deadline deadline, const char* what) {
    if (auto value = stream.next(deadline)) return std::move(*value);
    if (auto failure = stream.failure()) throw *failure;
    if (stream.ended_by_source()) {
        throw TwsError(TwsError::Kind::ConnectionLost, fmt::format("the {} request ended without an answer", what));
    }
    throw TwsError(TwsError::Kind::Timeout, fmt::format("TWS/Gateway did not answer the {} request in time", what));
}

}  // namespace

Session::Session(Timings timings) : timings_(timings), socket_(io_) {}

Session::~Session() { close(); }

std::vector<std::string> Session::accounts() const {
    std::lock_guard lock(mutex_);
    return accounts_;
}

std::int64_t Session::next_id() { return next_id_.fetch_add(1); }

void Session::raise_next_id(std::int64_t id) {
    std::int64_t current = next_id_.load();
    while (id > current && !next_id_.compare_exchange_weak(current, id)) {
    }
}

// ---- connecting -------------------------------------------------------------------------------------

void Session::open(const std::string& host, std::uint16_t port, std::int32_t client_id) {
    client_id_ = client_id;

    boost::system::error_code ec;
    tcp::resolver resolver(io_);
    const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (ec) throw TwsError(TwsError::Kind::Connect, ec.message());

    // Every resolved address in turn, all within one deadline.
    boost::system::error_code connect_ec = asio::error::timed_out;
    bool done = false;
    asio::steady_timer timer(io_);
    asio::async_connect(socket_, endpoints, [&](const boost::system::error_code& result, const tcp::endpoint&) {
        connect_ec = result;
        done = true;
        timer.cancel();
    });
    timer.expires_after(timings_.connect);
    timer.async_wait([&](const boost::system::error_code& result) {
        if (!result && !done) socket_.close();
    });
    io_.run();
    io_.restart();
    if (!done || connect_ec == asio::error::operation_aborted) {
        throw TwsError(TwsError::Kind::Connect,
                       fmt::format("no TCP connection within {} ms", millis(timings_.connect)));
    }
    if (connect_ec) throw TwsError(TwsError::Kind::Connect, connect_ec.message());
    socket_.set_option(tcp::no_delay(true), ec);

    const std::string hello = encode::hello();
    asio::write(socket_, asio::buffer(hello), ec);
    if (ec) {
        socket_.close(ec);
        throw TwsError(TwsError::Kind::Handshake, fmt::format("connection reset while saying hello: {}", ec.message()));
    }

    {
        std::lock_guard lock(mutex_);
        phase_ = Phase::AwaitVersion;
    }
    connected_ = true;
    start_read();
    reader_ = std::thread([this] { io_.run(); });

    const Deadline deadline = std::chrono::steady_clock::now() + timings_.handshake;
    std::unique_lock lock(mutex_);
    state_changed_.wait_until(lock, deadline, [&] { return phase_ == Phase::Ready || phase_ == Phase::Failed; });
    if (phase_ == Phase::Ready) return;
    std::optional<TwsError> failure = handshake_failure_;
    lock.unlock();
    close();
    if (failure) throw *failure;
    throw TwsError(TwsError::Kind::Timeout,
                   fmt::format("TWS/Gateway did not complete the API handshake within {} ms (is it waiting for "
                               "the connection to be accepted?)",
                               millis(timings_.handshake)));
}

void Session::close() {
    std::lock_guard closing(close_mutex_);
    asio::post(io_, [this] {
        boost::system::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
    });
    if (reader_.joinable()) {
        if (reader_.get_id() == std::this_thread::get_id()) {
            reader_.detach();
        } else {
            reader_.join();
        }
    }
    boost::system::error_code ec;
    socket_.close(ec);  // the io thread is gone (or never ran): safe here
    end_connection("the connection to TWS/Gateway was closed");
}

void Session::fail_handshake(TwsError error) {
    {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::AwaitVersion && phase_ != Phase::AwaitStart) return;
        handshake_failure_ = std::move(error);
        phase_ = Phase::Failed;
    }
    state_changed_.notify_all();
    boost::system::error_code ec;
    socket_.close(ec);  // io thread: the pending read ends and the connection with it
}

void Session::end_connection(const std::string& reason) {
    connected_ = false;
    std::vector<std::function<void()>> enders;
    {
        std::lock_guard lock(mutex_);
        if (phase_ == Phase::AwaitVersion || phase_ == Phase::AwaitStart) {
            if (handshake_notice_) {
                handshake_failure_ = TwsError(
                    TwsError::Kind::Handshake,
                    fmt::format("TWS error {}: {}", handshake_notice_->code, handshake_notice_->message),
                    handshake_notice_->code);
            } else {
                handshake_failure_ = TwsError(TwsError::Kind::Handshake,
                                              "connection reset: TWS/Gateway closed the connection during the "
                                              "API handshake");
            }
            phase_ = Phase::Failed;
        } else if (phase_ != Phase::Failed) {
            phase_ = Phase::Closed;
        }
        if (end_reason_.empty()) end_reason_ = reason;
        const TwsError lost(TwsError::Kind::ConnectionLost, end_reason_);
        auto end_all = [&](auto& map) {
            for (auto& [id, stream] : map) stream->end(lost);
            map.clear();
        };
        end_all(routes_.summaries);
        end_all(routes_.pnls);
        end_all(routes_.symbols);
        end_all(routes_.details);
        end_all(cancels_);
        for (auto& w : account_waiters_) w->end(lost);
        account_waiters_.clear();
        for (auto& w : time_waiters_) w->end(lost);
        time_waiters_.clear();
        if (positions_) positions_->end(lost);
        positions_.reset();
        if (open_orders_) open_orders_->end(lost);
        open_orders_.reset();
        for (auto& weak : order_updates_) {
            if (auto stream = weak.lock()) stream->end(lost);
        }
        order_updates_.clear();
        positions_busy_ = open_orders_busy_ = summary_busy_ = false;
    }
    state_changed_.notify_all();
}

// ---- writing ----------------------------------------------------------------------------------------

void Session::send(std::string bytes) {
    if (!connected_) throw not_connected();
    asio::post(io_, [this, bytes = std::move(bytes)]() mutable {
        write_queue_.push_back(std::move(bytes));
        if (!writing_) start_write();
    });
}

void Session::send_if_connected(std::string bytes) noexcept {
    try {
        if (connected_) send(std::move(bytes));
    } catch (...) {
    }
}

void Session::start_write() {
    if (write_queue_.empty()) {
        writing_ = false;
        return;
    }
    writing_ = true;
    asio::async_write(socket_, asio::buffer(write_queue_.front()),
                      [this](const boost::system::error_code& ec, std::size_t) {
                          write_queue_.pop_front();
                          if (ec) {
                              writing_ = false;
                              write_queue_.clear();
                              boost::system::error_code ignored;
                              socket_.close(ignored);  // the reader sees the end and ends everything
                              return;
                          }
                          start_write();
                      });
}

// ---- reading ----------------------------------------------------------------------------------------

void Session::start_read() {
    socket_.async_read_some(asio::buffer(read_buffer_), [this](const boost::system::error_code& ec, std::size_t n) {
        if (ec) {
            std::string reason;
            if (ec == asio::error::eof) {
                reason = "TWS/Gateway closed the connection";
            } else if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
                reason = "the connection to TWS/Gateway was closed";
            } else {
                reason = fmt::format("connection to TWS/Gateway lost: {}", ec.message());
            }
            boost::system::error_code ignored;
            socket_.close(ignored);
            end_connection(reason);
            return;
        }
        frames_.append(read_buffer_.data(), n);
        try {
            while (auto payload = frames_.pop()) on_payload(*payload);
        } catch (const wire::FramingError& e) {
            boost::system::error_code ignored;
            socket_.close(ignored);
            end_connection(fmt::format("connection to TWS/Gateway lost: {}", e.what()));
            return;
        }
        start_read();
    });
}

void Session::on_payload(const std::string& payload) {
    std::vector<std::string> fields = wire::split_fields(replace_invalid_utf8(payload));
    Phase phase;
    {
        std::lock_guard lock(mutex_);
        phase = phase_;
    }
    if (phase == Phase::AwaitVersion) {
        on_handshake_frame(fields);
        return;
    }
    if (fields.empty()) return;
    int id = 0;
    try {
        wire::FieldReader head({fields[0]});
        id = static_cast<int>(head.read_int());
    } catch (const wire::DecodeError&) {
        if (tws_debug()) diag_line("[tws] dropped a message with a bad id \"{}\"", fields[0]);
        return;
    }
    fields.erase(fields.begin());
    try {
        dispatch(id, std::move(fields));
    } catch (const wire::DecodeError& e) {
        if (tws_debug()) diag_line("[tws] dropped message {}: {}", id, e.what());
    }
}

void Session::on_handshake_frame(const std::vector<std::string>& fields) {
    long long version = 0;
    try {
        wire::FieldReader r(fields);
        version = r.read_int();
        if (fields.size() < 2) throw wire::DecodeError("short");
    } catch (const wire::DecodeError&) {
        fail_handshake(TwsError(TwsError::Kind::Handshake, "TWS/Gateway gave an unreadable answer to the API hello"));
        return;
    }
    if (version != kServerVersion) {
        const std::string text =
            version < 0 ? fmt::format("TWS/Gateway redirected the connection to {}, which is not supported", fields[1])
                        : fmt::format("TWS/Gateway server version {} is not supported; {} is required", version,
                                      kServerVersion);
        fail_handshake(TwsError(TwsError::Kind::Version, text));
        return;
    }
    server_version_ = static_cast<int>(version);
    connection_time_ = fields[1];
    {
        std::lock_guard lock(mutex_);
        phase_ = Phase::AwaitStart;
    }
    send_if_connected(encode::start_api(client_id_));
}

void Session::dispatch(int id, std::vector<std::string> fields) {
    wire::FieldReader r(std::move(fields));
    switch (id) {
    case msg::in::kOrderStatus: {
        OrderStatus status = decode::order_status(r);
        const OrderId order_id = status.order_id;
        on_order_message(OrderUpdate{std::move(status)}, order_id, true);
        return;
    }
    case msg::in::kOpenOrder: {
        OpenOrder order = decode::open_order(r);
        const OrderId order_id = order.order_id;
        on_order_message(OrderUpdate{std::move(order)}, order_id, false);
        return;
    }
    case msg::in::kError:
        on_error_message(decode::notice(r));
        return;
    case msg::in::kExecDetails:
        broadcast_update(OrderUpdate{decode::execution(r)});
        return;
    case msg::in::kCommissionReport:
        broadcast_update(OrderUpdate{decode::commission_report(r)});
        return;
    case msg::in::kNextValidId: {
        raise_next_id(decode::next_valid_id(r));
        bool ready = false;
        {
            std::lock_guard lock(mutex_);
            got_next_id_ = true;
            if (phase_ == Phase::AwaitStart && got_accounts_) ready = true, phase_ = Phase::Ready;
        }
        if (ready) state_changed_.notify_all();
        return;
    }
    case msg::in::kManagedAccounts: {
        std::vector<std::string> accounts = decode::managed_accounts(r);
        bool ready = false;
        {
            std::lock_guard lock(mutex_);
            accounts_ = accounts;
            got_accounts_ = true;
            if (phase_ == Phase::AwaitStart && got_next_id_) ready = true, phase_ = Phase::Ready;
            for (auto& waiter : account_waiters_) waiter->push_and_end(accounts);
            account_waiters_.clear();
        }
        if (ready) state_changed_.notify_all();
        return;
    }
    case msg::in::kCurrentTime: {
        const std::int64_t time = decode::current_time(r);
        std::lock_guard lock(mutex_);
        for (auto& waiter : time_waiters_) waiter->push_and_end(time);
        time_waiters_.clear();
        return;
    }
    case msg::in::kPosition: {
        PositionRow row = decode::position(r);
        std::lock_guard lock(mutex_);
        if (positions_) positions_->push(std::move(row));
        return;
    }
    case msg::in::kPositionEnd: {
        std::lock_guard lock(mutex_);
        if (!positions_) return;
        positions_->end();
        positions_.reset();
        // Later position updates must not pass for the next request's answer.
        send_if_connected(encode::cancel_positions());
        positions_busy_ = false;
        state_changed_.notify_all();
        return;
    }
    case msg::in::kOpenOrderEnd: {
        std::lock_guard lock(mutex_);
        if (!open_orders_) return;
        open_orders_->end();
        open_orders_.reset();
        open_orders_busy_ = false;
        state_changed_.notify_all();
        return;
    }
    case msg::in::kAccountSummary: {
        auto [req_id, row] = decode::account_summary_row(r);
        std::lock_guard lock(mutex_);
        if (auto it = routes_.summaries.find(req_id); it != routes_.summaries.end()) it->second->push(std::move(row));
        return;
    }
    case msg::in::kAccountSummaryEnd: {
        const RequestId req_id = decode::end_marker_request_id(r);
        std::lock_guard lock(mutex_);
        auto it = routes_.summaries.find(req_id);
        if (it == routes_.summaries.end()) return;
        it->second->push_and_end(AccountSummaryEnd{});
        routes_.summaries.erase(it);
        // TWS would otherwise keep the subscription (it allows two) and push changes every three minutes.
        send_if_connected(encode::cancel_account_summary(req_id));
        summary_busy_ = false;
        state_changed_.notify_all();
        return;
    }
    case msg::in::kPnL: {
        auto [req_id, pnl] = decode::pnl(r);
        std::lock_guard lock(mutex_);
        if (auto it = routes_.pnls.find(req_id); it != routes_.pnls.end()) it->second->push(pnl);
        return;
    }
    case msg::in::kSymbolSamples: {
        auto [req_id, samples] = decode::symbol_samples(r);
        std::lock_guard lock(mutex_);
        if (auto it = routes_.symbols.find(req_id); it != routes_.symbols.end()) {
            it->second->push_and_end(std::move(samples));
            routes_.symbols.erase(it);
        }
        return;
    }
    case msg::in::kContractDetails: {
        auto [req_id, details] = decode::contract_details(r);
        std::lock_guard lock(mutex_);
        if (auto it = routes_.details.find(req_id); it != routes_.details.end()) it->second->push(std::move(details));
        return;
    }
    case msg::in::kContractDetailsEnd: {
        const RequestId req_id = decode::end_marker_request_id(r);
        std::lock_guard lock(mutex_);
        if (auto it = routes_.details.find(req_id); it != routes_.details.end()) {
            it->second->end();
            routes_.details.erase(it);
        }
        return;
    }
    default:
        return;  // a message we do not use; the length prefix let us skip it whole
    }
}

void Session::on_error_message(const Notice& notice) {
    std::unique_lock lock(mutex_);
    if (phase_ == Phase::AwaitStart && notice.id == -1 && !is_warning_code(notice.code)) handshake_notice_ = notice;

    if (!is_warning_code(notice.code)) {
        const RequestId id = notice.id;
        auto fail_route = [&](auto& map) {
            auto it = map.find(id);
            if (it == map.end()) return false;
            it->second->end(server_error(notice));
            map.erase(it);
            return true;
        };
        if (fail_route(routes_.summaries)) {
            summary_busy_ = false;
            lock.unlock();
            state_changed_.notify_all();
            return;
        }
        if (fail_route(routes_.pnls) || fail_route(routes_.symbols) || fail_route(routes_.details)) return;
    }

    // About an order (or the connection): the cancel in flight for that id, and the order-update streams.
    auto [begin, end] = cancels_.equal_range(notice.id);
    for (auto it = begin; it != end;) {
        if (ends_cancel(notice.code)) {
            it->second->push_and_end(CancelReply{notice});
            it = cancels_.erase(it);
        } else {
            it->second->push(CancelReply{notice});
            ++it;
        }
    }
    lock.unlock();
    broadcast_update(OrderUpdate{notice});
}

void Session::on_order_message(const OrderUpdate& item, OrderId order_id, bool is_status) {
    std::unique_lock lock(mutex_);
    if (is_status) {
        const auto& status = std::get<OrderStatus>(item);
        const bool final = status.status == "Cancelled" || status.status == "ApiCancelled";
        auto [begin, end] = cancels_.equal_range(order_id);
        for (auto it = begin; it != end;) {
            if (final) {
                it->second->push_and_end(CancelReply{status});
                it = cancels_.erase(it);
            } else {
                it->second->push(CancelReply{status});
                ++it;
            }
        }
    }
    // While an all-open-orders request is pending, its answer owns every openOrder / orderStatus.
    if (open_orders_) {
        if (is_status) {
            open_orders_->push(OpenOrdersItem{std::get<OrderStatus>(item)});
        } else {
            open_orders_->push(OpenOrdersItem{std::get<OpenOrder>(item)});
        }
        return;
    }
    lock.unlock();
    broadcast_update(item);
}

void Session::broadcast_update(const OrderUpdate& item) {
    std::lock_guard lock(mutex_);
    std::erase_if(order_updates_, [&](const std::weak_ptr<Stream<OrderUpdate>>& weak) {
        auto stream = weak.lock();
        return !stream || !stream->push(item);
    });
}

// ---- serialised requests ----------------------------------------------------------------------------

void Session::wait_for_slot(bool& busy, Deadline deadline, const char* what) {
    // Caller holds no lock; this takes mutex_ and returns with the slot taken and the lock released.
    std::unique_lock lock(mutex_);
    while (busy && connected_) {
        if (state_changed_.wait_until(lock, deadline) == std::cv_status::timeout && busy && connected_) {
            throw TwsError(TwsError::Kind::Timeout,
                           fmt::format("another {} request was still running when the deadline passed", what));
        }
    }
    if (!connected_) throw not_connected();
    busy = true;
}

void Session::free_slot(bool& busy) {
    {
        std::lock_guard lock(mutex_);
        busy = false;
    }
    state_changed_.notify_all();
}

// ---- operations -------------------------------------------------------------------------------------

std::vector<std::string> Session::managed_accounts(Deadline deadline) {
    auto stream = std::make_shared<Stream<std::vector<std::string>>>();
    {
        std::lock_guard lock(mutex_);
        if (!connected_) throw not_connected();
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
        unregister();
        throw;
    }
}

std::int64_t Session::current_time(Deadline deadline) {
    auto stream = std::make_shared<Stream<std::int64_t>>();
    {
        std::lock_guard lock(mutex_);
        if (!connected_) throw not_connected();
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
    std::weak_ptr<Session> weak = weak_from_this();
    return Subscription<AccountSummaryItem>(stream, req_id, [weak, req_id] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            if (self->routes_.summaries.erase(req_id) == 0) return;  // ended already
            self->send_if_connected(encode::cancel_account_summary(req_id));
            self->summary_busy_ = false;
        }
        self->state_changed_.notify_all();
    });
}

Subscription<PositionRow> Session::positions(Deadline slot_deadline) {
    wait_for_slot(positions_busy_, slot_deadline, "positions");
    auto stream = std::make_shared<Stream<PositionRow>>();
    {
        std::lock_guard lock(mutex_);
        positions_ = stream;
        try {
            send(encode::req_positions());
        } catch (...) {
            positions_.reset();
            positions_busy_ = false;
            state_changed_.notify_all();
            throw;
        }
    }
    std::weak_ptr<Session> weak = weak_from_this();
    std::weak_ptr<Stream<PositionRow>> weak_stream = stream;
    return Subscription<PositionRow>(stream, -1, [weak, weak_stream] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            auto stream = weak_stream.lock();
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
        if (!connected_) throw not_connected();
        order_updates_.push_back(stream);
    }
    return Subscription<OrderUpdate>(stream, -1, nullptr);  // released streams are dropped at the next item
}

Subscription<PnL> Session::pnl(const std::string& account, const std::string& model_code) {
    const RequestId req_id = next_id();
    std::string request = encode::req_pnl(req_id, account, model_code);
    auto stream = std::make_shared<Stream<PnL>>();
    {
        std::lock_guard lock(mutex_);
        if (!connected_) throw not_connected();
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
    send(encode::place_order(order_id, contract, order));
}

Subscription<CancelReply> Session::cancel_order(OrderId order_id) {
    std::string request = encode::cancel_order(order_id);
    auto stream = std::make_shared<Stream<CancelReply>>();
    {
        std::lock_guard lock(mutex_);
        if (!connected_) throw not_connected();
        cancels_.emplace(order_id, stream);
        send(std::move(request));
    }
    std::weak_ptr<Session> weak = weak_from_this();
    std::weak_ptr<Stream<CancelReply>> weak_stream = stream;
    return Subscription<CancelReply>(stream, order_id, [weak, weak_stream, order_id] {
        auto self = weak.lock();
        auto stream = weak_stream.lock();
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
        if (!connected_) throw not_connected();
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

std::vector<ContractDetails> Session::contract_details(const Contract& contract, Deadline deadline) {
    const RequestId req_id = next_id();
    std::string request = encode::req_contract_details(req_id, contract);
    auto stream = std::make_shared<Stream<ContractDetails>>();
    {
        std::lock_guard lock(mutex_);
        if (!connected_) throw not_connected();
        routes_.details[req_id] = stream;
        send(std::move(request));
    }
    std::vector<ContractDetails> out;
    while (auto details = stream->next(deadline)) out.push_back(std::move(*details));
    if (stream->ended_by_source()) {
        if (auto failure = stream->failure()) throw *failure;
        return out;
    }
    {
        std::lock_guard lock(mutex_);
        routes_.details.erase(req_id);
    }
    throw TwsError(TwsError::Kind::Timeout, "TWS/Gateway did not finish the contract-details answer in time");
}

}  // namespace tallomir::tws::detail
