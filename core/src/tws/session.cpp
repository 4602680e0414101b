/*
 * Runs one TWS/Gateway connection on its own io thread. open() connects within a deadline, writes
 * the hello and starts the reader thread. It then blocks until the handshake reaches Ready (server
 * version answered, then both nextValidId and managedAccounts seen) or fails. Outgoing frames are
 * posted to the io thread and written one at a time from write_queue_. Incoming bytes are cut into
 * frames, split into fields and dispatched by message id to request routes, waiters and
 * order-update streams under mutex_. A keep-alive timer probes a silent peer, and end_connection
 * ends every pending stream with ConnectionLost however the socket went away.
 */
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

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tallomir::tws::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

bool tws_debug() {
    // Computed once on first use; function-local statics are initialised thread-safely, so the io
    // thread and callers may reach it together.
    static const bool enabled = init_debug_flag();
    return enabled;
}

long long millis(std::chrono::milliseconds d) { return static_cast<long long>(d.count()); }

// Codes 2100-2199 are notices about data farms and the like, never the failure of a request.
bool is_warning_code(std::int32_t code) { return code >= 2100 && code <= 2199; }

// The kernel's own probe as a second guard beside ours: a peer gone for about 20 s ends the socket.
void enable_tcp_keep_alive(tcp::socket& socket) {
    boost::system::error_code ec;
    // If keep-alive cannot be enabled at all, the timing options are not attempted.
    socket.set_option(asio::socket_base::keep_alive(true), ec);
    if (ec) return;
    // The first kernel probe goes out after 10 s idle, then probes repeat every 5 s, and 3
    // unanswered ones end the connection.
    const int idle = 10, interval = 5, count = 3;
    const auto fd = socket.native_handle();
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

TwsError server_error(const Notice& n) {
    // Reads "TWS error <code>: <message>" and keeps the code for TwsError::code().
    return TwsError(TwsError::Kind::Server, fmt::format("TWS error {}: {}", n.code, n.message), n.code);
}

}  // namespace

TwsError not_connected_error() {
    return TwsError(TwsError::Kind::NotConnected, "not connected to TWS/Gateway (the connection is closed)");
}

Session::Session(Timings timings)
    : timings_(timings), socket_(io_), close_flush_timer_(io_), keep_alive_timer_(io_) {}

// Closing here joins the reader thread before the members its handlers use are destroyed.
Session::~Session() { close(); }

std::vector<std::string> Session::accounts() const {
    std::lock_guard lock(mutex_);
    return accounts_;
}

// fetch_add returns the value before the increment, so concurrent callers each get a distinct id.
std::int64_t Session::next_id() { return next_id_.fetch_add(1); }

void Session::raise_next_id(std::int64_t id) {
    // Only ever raises the counter: compare_exchange_weak reloads current on failure, and the loop
    // retries until the id is no longer larger or the store succeeds. With the counter at 9, an id
    // of 5 changes nothing and 12 sets it to 12.
    std::int64_t current = next_id_.load();
    while (id > current && !next_id_.compare_exchange_weak(current, id)) {
    }
}

// ---- connecting -------------------------------------------------------------------------------------

void Session::open(const std::string& host, std::uint16_t port, std::int32_t client_id) {
    // Kept for the startApi message sent later from the io thread.
    client_id_ = client_id;

    boost::system::error_code ec;
    tcp::resolver resolver(io_);
    const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (ec) throw TwsError(TwsError::Kind::Connect, ec.message());

    // Every resolved address in turn, all within one deadline.
    boost::system::error_code connect_ec = asio::error::timed_out;
    // Both handlers capture these locals by reference. That holds only because io_.run() below
    // returns after both handlers have run.
    bool done = false;
    asio::steady_timer timer(io_);
    asio::async_connect(socket_, endpoints, [&](const boost::system::error_code& result, const tcp::endpoint&) {
        connect_ec = result;
        done = true;
        timer.cancel();
    });
    timer.expires_after(timings_.connect);
    timer.async_wait([&](const boost::system::error_code& result) {
        // A timer firing before the connect finished closes the socket, which makes async_connect
        // complete with operation_aborted; a cancelled timer does nothing.
        if (!result && !done) socket_.close();
    });
    io_.run();
    // io_ must be restarted after run() returns before the reader thread can run it again.
    io_.restart();
    // A connect ended by the timer is reported as a timeout with the configured milliseconds, not
    // with the abort error text.
    if (!done || connect_ec == asio::error::operation_aborted) {
        throw TwsError(TwsError::Kind::Connect,
                       fmt::format("no TCP connection within {} ms", millis(timings_.connect)));
    }
    if (connect_ec) throw TwsError(TwsError::Kind::Connect, connect_ec.message());
    // no_delay keeps small request frames from waiting in the kernel; if it fails, the error is
    // ignored.
    socket_.set_option(tcp::no_delay(true), ec);
    enable_tcp_keep_alive(socket_);

    const std::string hello = encode::hello();
    // The hello is written synchronously, before the reader thread exists, so it reaches the
    // socket ahead of anything the write queue sends.
    asio::write(socket_, asio::buffer(hello), ec);
    if (ec) {
        socket_.close(ec);
        throw TwsError(TwsError::Kind::Handshake, fmt::format("connection reset while saying hello: {}", ec.message()));
    }

    {
        std::lock_guard lock(mutex_);
        // Set before the first read is armed, so the version answer, which has no message id, goes
        // to on_handshake_frame.
        phase_ = Phase::AwaitVersion;
    }
    connected_ = true;
    // The first read is armed on this thread; from here on only reader_ runs io_.
    start_read();
    reader_ = std::thread([this] {
        // An exception escaping a handler ends io_.run(). Closing the socket and ending the
        // connection wakes open() and every pending request instead of leaving them waiting.
        try {
            io_.run();
        } catch (const std::exception& e) {
            boost::system::error_code ignored;
            socket_.close(ignored);
            end_connection(fmt::format("connection to TWS/Gateway lost: {}", e.what()));
        }
    });

    const Deadline deadline = std::chrono::steady_clock::now() + timings_.handshake;
    std::unique_lock lock(mutex_);
    // Woken by end_connection, fail_handshake or the second of the two handshake messages; the
    // predicate guards against spurious wakeups and the deadline bounds the wait.
    state_changed_.wait_until(lock, deadline, [&] { return phase_ == Phase::Ready || phase_ == Phase::Failed; });
    if (phase_ == Phase::Ready) {
        // The keep-alive timer is only touched on the io thread, so starting it is posted rather
        // than done here.
        asio::post(io_, [this] { start_keep_alive(); });
        return;
    }
    std::optional<TwsError> failure;
    if (handshake_failure_) {
        // Copied while mutex_ is held, since close() below runs end_connection on the same state.
        failure.emplace(handshake_failure_->kind(), std::string(handshake_failure_->what()), handshake_failure_->code());
    }
    lock.unlock();
    close(/*flush=*/false);  // nothing of ours is pending, and the gateway may never answer
    if (failure) throw *failure;
    throw TwsError(TwsError::Kind::Timeout,
                   fmt::format("TWS/Gateway did not complete the API handshake within {} ms (is it waiting for "
                               "the connection to be accepted?)",
                               millis(timings_.handshake)));
}

void Session::close(bool flush) {
    // close_mutex_ makes concurrent or repeated close calls run one after another.
    std::lock_guard closing(close_mutex_);
    // Requests handed over before close() are already in the write queue (posts run in order). Let them
    // reach the socket, end our side and read on until TWS closes its side: closing with its answers
    // unread would reset the connection and could drop what TWS has not read yet. A gateway that does not
    // read or does not close gets close_flush, then the socket is shut.
    asio::post(io_, [this, flush] {
        // Without flush the socket is shut at once, dropping whatever is still queued.
        if (!flush) {
            shut_down_socket();
            return;
        }
        closing_ = true;
        close_flush_timer_.expires_after(timings_.close_flush);
        close_flush_timer_.async_wait([this](const boost::system::error_code& ec) {
            if (!ec) shut_down_socket();
        });
        // With a write in flight, start_write half-closes once the queue drains, because closing_
        // is now set.
        if (!writing_) finish_sending();
    });
    if (reader_.joinable()) {
        // A close from a handler on the io thread cannot join its own thread, so it detaches;
        // joining oneself would throw.
        if (reader_.get_id() == std::this_thread::get_id()) {
            reader_.detach();
        } else {
            // join returns once io_.run() runs out of work, which follows after the socket is
            // closed, the pending read has ended and the timers are cancelled.
            reader_.join();
        }
    }
    boost::system::error_code ec;
    socket_.close(ec);  // the io thread is gone (or never ran): safe here
    // If the connection already ended, note_end keeps the earlier reason and cause; this fills
    // them in only for a plain close.
    end_connection("the connection to TWS/Gateway was closed", ConnectionEnd::Cause::Closed);
}

void Session::fail_handshake(TwsError error) {
    {
        std::lock_guard lock(mutex_);
        // Only a handshake still in progress can fail; a later call, or one after the connection
        // ended, is ignored.
        if (phase_ != Phase::AwaitVersion && phase_ != Phase::AwaitStart) return;
        handshake_failure_ = std::move(error);
        phase_ = Phase::Failed;
    }
    state_changed_.notify_all();
    boost::system::error_code ec;
    socket_.close(ec);  // io thread: the pending read ends and the connection with it
}

void Session::note_end(const std::string& reason, ConnectionEnd::Cause cause) {
    std::lock_guard lock(mutex_);
    // The first reason and cause recorded win; later calls cannot change how the connection is
    // reported to have ended.
    if (end_reason_.empty()) end_reason_ = reason;
    if (!end_cause_) end_cause_ = cause;
}

std::optional<ConnectionEnd> Session::connection_end() const {
    std::lock_guard lock(mutex_);
    if (!end_cause_) return std::nullopt;
    return ConnectionEnd{*end_cause_, end_reason_};
}

void Session::end_connection(const std::string& reason, ConnectionEnd::Cause cause) {
    note_end(reason, cause);  // before the flag: whoever finds the connection gone can tell why
    connected_ = false;
    {
        std::lock_guard lock(mutex_);
        // During the handshake, the end becomes the failure open() throws. A TWS error notice kept
        // in AwaitStart, such as 326, gives its code and text; otherwise a generic reset is
        // reported. A Failed phase keeps what fail_handshake set.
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
        // Every pending request gets the same ConnectionLost error with the first recorded reason,
        // and each map is emptied so no later message can reach an ended stream.
        const TwsError lost(TwsError::Kind::ConnectionLost, end_reason_);
        auto end_all = [&](auto& map) {
            for (auto& [id, stream] : map) stream->end(lost);
            map.clear();
        };
        end_all(routes_.summaries);
        end_all(routes_.pnls);
        end_all(routes_.symbols);
        end_all(routes_.details);
        end_all(routes_.executions);
        end_all(cancels_);
        end_all(first_words_);
        for (auto& w : account_waiters_) w->end(lost);
        account_waiters_.clear();
        for (auto& w : time_waiters_) w->end(lost);
        time_waiters_.clear();
        if (positions_) positions_->end(lost);
        positions_.reset();
        if (open_orders_) open_orders_->end(lost);
        open_orders_.reset();
        // Order-update streams are held weakly; ones already released are skipped.
        for (auto& weak : order_updates_) {
            if (auto stream = weak.lock()) stream->end(lost);
        }
        order_updates_.clear();
        // Clearing the busy flags and notifying lets callers waiting to start a one-at-a-time
        // request wake and find the connection gone.
        positions_busy_ = open_orders_busy_ = summary_busy_ = false;
        open_orders_ends_due_ = 0;
    }
    state_changed_.notify_all();
}

// ---- writing ----------------------------------------------------------------------------------------

void Session::send(std::string bytes) {
    // The flag is checked on the caller's thread; the queue itself is only touched on the io
    // thread, where the posted handler appends and starts a write if none is running.
    if (!connected_) throw not_connected_error();
    asio::post(io_, [this, bytes = std::move(bytes)]() mutable {
        write_queue_.push_back(std::move(bytes));
        if (!writing_) start_write();
    });
}

void Session::send_if_connected(std::string bytes) noexcept {
    try {
        // Errors are swallowed so it can be called from handlers and while mutex_ is held; send
        // only posts and never takes mutex_.
        if (connected_) send(std::move(bytes));
    } catch (...) {
    }
}

void Session::finish_sending() {
    boost::system::error_code ec;
    // Half-closes our side so TWS sees the end while its answers are still read; if even that
    // fails, the socket is shut outright.
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) shut_down_socket();
}

void Session::shut_down_socket() {
    // Both timers are cancelled so their pending waits no longer keep io_.run() going; closing the
    // socket aborts the pending read, whose handler ends the connection.
    close_flush_timer_.cancel();
    keep_alive_timer_.cancel();
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
}

void Session::start_write() {
    // An empty queue ends the write loop; during a flushing close this is where our side is
    // half-closed.
    if (write_queue_.empty()) {
        writing_ = false;
        if (closing_) finish_sending();
        return;
    }
    writing_ = true;
    // Only one async_write runs at a time, and its buffer points into the front element, which
    // stays queued until the handler pops it.
    asio::async_write(socket_, asio::buffer(write_queue_.front()),
                      [this](const boost::system::error_code& ec, std::size_t) {
                          write_queue_.pop_front();
                          if (ec) {
                              writing_ = false;
                              // Queued frames are dropped, since nothing more can be written.
                              write_queue_.clear();
                              shut_down_socket();  // the reader sees the end and ends everything
                              return;
                          }
                          start_write();
                      });
}

// ---- keep-alive --------------------------------------------------------------------------------------

void Session::drop_connection(const std::string& reason) {
    // Recorded as Silent before the flag is cleared, so anyone who sees connected_ false finds the
    // cause.
    note_end(reason, ConnectionEnd::Cause::Silent);
    connected_ = false;  // no request may pass for sent from here on
    diag_line("[tws] {}", reason);
    shut_down_socket();
}

void Session::start_keep_alive() {
    // A zero or negative idle time turns the keep-alive off.
    if (timings_.keep_alive_idle <= std::chrono::milliseconds::zero() || !connected_ || closing_) return;
    last_read_ = std::chrono::steady_clock::now();
    arm_keep_alive(timings_.keep_alive_idle);
}

void Session::arm_keep_alive(std::chrono::steady_clock::duration wait) {
    keep_alive_timer_.expires_after(wait);
    keep_alive_timer_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) on_keep_alive_timer();
    });
}

void Session::on_keep_alive_timer() {
    if (!connected_ || closing_) return;
    const auto now = std::chrono::steady_clock::now();
    // A probe is pending when nothing was read since it was sent. Past the answer time the
    // connection is dropped; otherwise the timer waits the rest, so with a 5 s answer time and 2 s
    // gone it re-arms for 3 s.
    if (probe_sent_ && last_read_ < *probe_sent_) {
        const auto waited = now - *probe_sent_;
        if (waited >= timings_.keep_alive_answer) {
            drop_connection(fmt::format("connection to TWS/Gateway lost: no answer to the keep-alive request "
                                        "within {} ms",
                                        millis(timings_.keep_alive_answer)));
            return;
        }
        arm_keep_alive(timings_.keep_alive_answer - waited);
        return;
    }
    // Any read since the probe counts as its answer; the currentTime reply itself is not matched.
    probe_sent_.reset();
    // With an idle time of 30 s and the last read 12 s ago, the timer re-arms for 18 s instead of
    // probing.
    const auto silent = now - last_read_;
    if (silent < timings_.keep_alive_idle) {
        arm_keep_alive(timings_.keep_alive_idle - silent);
        return;
    }
    probe_sent_ = now;
    // This runs on the io thread, so the probe is queued directly rather than posted through
    // send().
    write_queue_.push_back(encode::req_current_time());
    if (!writing_) start_write();
    arm_keep_alive(timings_.keep_alive_answer);
}

// ---- reading ----------------------------------------------------------------------------------------

void Session::start_read() {
    // read_buffer_ is reused for every read; each handler consumes it before re-arming.
    socket_.async_read_some(asio::buffer(read_buffer_), [this](const boost::system::error_code& ec, std::size_t n) {
        if (ec) {
            std::string reason;
            ConnectionEnd::Cause cause = ConnectionEnd::Cause::Closed;
            // Classified for ConnectionEnd: a close we started counts as Closed even if it shows
            // up as eof, a peer eof is PeerClosed, an aborted read or closed descriptor is Closed,
            // and anything else is Failed.
            if (closing_) {
                reason = "the connection to TWS/Gateway was closed";
            } else if (ec == asio::error::eof) {
                reason = "TWS/Gateway closed the connection";
                cause = ConnectionEnd::Cause::PeerClosed;
            } else if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
                reason = "the connection to TWS/Gateway was closed";
            } else {
                reason = fmt::format("connection to TWS/Gateway lost: {}", ec.message());
                cause = ConnectionEnd::Cause::Failed;
            }
            shut_down_socket();
            end_connection(reason, cause);
            return;
        }
        last_read_ = std::chrono::steady_clock::now();  // any byte counts as life
        // Every complete payload is handled before the next read is armed, so messages are
        // processed in order on this thread; a partial frame waits in frames_ for more bytes.
        frames_.append(read_buffer_.data(), n);
        try {
            while (auto payload = frames_.pop()) on_payload(*payload);
        } catch (const wire::FramingError& e) {
            // A framing error means the byte stream can no longer be cut into messages, so the
            // whole connection ends.
            shut_down_socket();
            end_connection(fmt::format("connection to TWS/Gateway lost: {}", e.what()));
            return;
        }
        start_read();
    });
}

void Session::on_payload(const std::string& payload) {
    // Invalid UTF-8 is replaced before the payload is split into fields.
    std::vector<std::string> fields = wire::split_fields(replace_invalid_utf8(payload));
    Phase phase;
    {
        std::lock_guard lock(mutex_);
        // The phase is copied under the lock and used after it is released; the handlers below
        // take the lock again where they need it.
        phase = phase_;
    }
    // The version answer has no message id, so it bypasses the id parsing below.
    if (phase == Phase::AwaitVersion) {
        on_handshake_frame(fields);
        return;
    }
    if (fields.empty()) return;
    int id = 0;
    try {
        // The id is parsed with a one-field reader, so a bad id is only logged in debug mode and
        // the message skipped.
        wire::FieldReader head({fields[0]});
        id = static_cast<int>(head.read_int());
    } catch (const wire::DecodeError&) {
        if (tws_debug()) diag_line("[tws] dropped a message with a bad id \"{}\"", fields[0]);
        return;
    }
    // With the id removed, each decoder sees its own first field first.
    fields.erase(fields.begin());
    try {
        dispatch(id, std::move(fields));
    } catch (const std::exception& e) {
        // One unreadable message must not take the connection down with it.
        if (tws_debug()) diag_line("[tws] dropped message {}: {}", id, e.what());
    }
}

void Session::on_handshake_frame(const std::vector<std::string>& fields) {
    long long version = 0;
    try {
        wire::FieldReader r(fields);
        version = r.read_int();
        // Both the version and the connection time must be present.
        if (fields.size() < 2) throw wire::DecodeError("short");
    } catch (const wire::DecodeError&) {
        fail_handshake(TwsError(TwsError::Kind::Handshake, "TWS/Gateway gave an unreadable answer to the API hello"));
        return;
    }
    // A negative version is taken as a redirect whose target is the second field; that, or any
    // value other than kServerVersion, ends the handshake with a Version error.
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
        // Moving to AwaitStart before startApi is sent means its answers, nextValidId and
        // managedAccounts, take the normal dispatch path.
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
        // The last argument marks status messages, which are the only order messages that can
        // finish pending cancels.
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
    case msg::in::kExecDetails: {
        Execution execution = decode::execution(r);
        // Executions TWS reports on its own carry request id -1 and go to every order-update
        // stream.
        if (execution.req_id == -1) {
            broadcast_update(OrderUpdate{std::move(execution)});
            return;
        }
        // The answer to an executions request; one that nobody waits for any more is dropped.
        std::lock_guard lock(mutex_);
        const auto it = routes_.executions.find(execution.req_id);
        if (it != routes_.executions.end()) it->second->push(std::move(execution));
        return;
    }
    case msg::in::kExecDetailsEnd: {
        const RequestId req_id = decode::end_marker_request_id(r);
        std::lock_guard lock(mutex_);
        if (auto it = routes_.executions.find(req_id); it != routes_.executions.end()) {
            it->second->end();
            routes_.executions.erase(it);
        }
        return;
    }
    case msg::in::kCommissionReport:
        broadcast_update(OrderUpdate{decode::commission_report(r)});
        return;
    case msg::in::kNextValidId: {
        // Raised, never lowered, so ids already handed out stay unique.
        raise_next_id(decode::next_valid_id(r));
        bool ready = false;
        {
            std::lock_guard lock(mutex_);
            got_next_id_ = true;
            // Ready needs both nextValidId and managedAccounts while in AwaitStart, in either
            // order; whichever arrives second sets the phase.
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
            // Every waiting accounts request is answered and ended by this one message.
            for (auto& waiter : account_waiters_) waiter->push_and_end(accounts);
            account_waiters_.clear();
        }
        if (ready) state_changed_.notify_all();
        return;
    }
    case msg::in::kCurrentTime: {
        const std::int64_t time = decode::current_time(r);
        std::lock_guard lock(mutex_);
        // Every waiter gets the same time; a keep-alive answer with no waiter is simply dropped.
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
        // The end counter drops even with no request pending. When open_orders_answer_own_ is
        // false, the stream receives a MaybeEarlierAnswer item before it ends.
        if (open_orders_ends_due_ > 0) --open_orders_ends_due_;
        if (!open_orders_) return;
        if (open_orders_answer_own_) open_orders_->end();
        else open_orders_->push_and_end(MaybeEarlierAnswer{});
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
        // The end is pushed as an AccountSummaryEnd item rather than a bare end, then the route is
        // removed.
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
        // No message here ends a PnL route; each update is pushed as it arrives.
        if (auto it = routes_.pnls.find(req_id); it != routes_.pnls.end()) it->second->push(pnl);
        return;
    }
    case msg::in::kSymbolSamples: {
        auto [req_id, samples] = decode::symbol_samples(r);
        std::lock_guard lock(mutex_);
        if (auto it = routes_.symbols.find(req_id); it != routes_.symbols.end()) {
            // A symbol search is answered by a single message, so the route ends with it.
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
    // A non-warning notice with id -1 during AwaitStart is kept so end_connection can report it as
    // the handshake failure, such as code 326.
    if (phase_ == Phase::AwaitStart && notice.id == -1 && !is_warning_code(notice.code)) handshake_notice_ = notice;

    // Warnings never fail a request; other codes fail the route whose request id matches, and such
    // a notice goes no further.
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
            // Only the account summary has a busy flag here, so failing it must also free the next
            // summary request.
            summary_busy_ = false;
            lock.unlock();
            state_changed_.notify_all();
            return;
        }
        if (fail_route(routes_.pnls) || fail_route(routes_.symbols) || fail_route(routes_.details) ||
            fail_route(routes_.executions)) {
            return;
        }
    }

    // About an order (or the connection): a placed order waiting for TWS's word, the cancel in flight
    // for that id, and the order-update streams.
    if (auto it = first_words_.find(notice.id); it != first_words_.end()) it->second->push(OrderUpdate{notice});
    // One order id can have several cancels waiting, hence equal_range; answers_cancel decides
    // which codes finish them.
    auto [begin, end] = cancels_.equal_range(notice.id);
    for (auto it = begin; it != end;) {
        // Nothing more about a cancel comes after its answer.
        if (answers_cancel(notice.code)) {
            it->second->push_and_end(CancelReply{notice});
            it = cancels_.erase(it);
        } else {
            it->second->push(CancelReply{notice});
            ++it;
        }
    }
    // broadcast_update takes mutex_ itself, so the lock is released first; every notice that
    // failed no route reaches the streams, warnings included.
    lock.unlock();
    broadcast_update(OrderUpdate{notice});
}

void Session::on_order_message(const OrderUpdate& item, OrderId order_id, bool is_status) {
    std::unique_lock lock(mutex_);
    if (is_status) {
        const auto& status = std::get<OrderStatus>(item);
        // Only these two statuses finish a pending cancel; any other status is passed on and the
        // cancel keeps waiting.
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
    // A placed order waiting for TWS's first word gets every message with its id; the entry is not
    // removed here.
    if (auto it = first_words_.find(order_id); it != first_words_.end()) it->second->push(item);
    // A pending all-open-orders request gets it as part of its answer; the order-update streams get it
    // too, since a fill landing during the request looks just like the answer.
    if (open_orders_) {
        if (is_status) {
            open_orders_->push(OpenOrdersItem{std::get<OrderStatus>(item)});
        } else {
            open_orders_->push(OpenOrdersItem{std::get<OpenOrder>(item)});
        }
    }
    // Released before broadcast_update, which locks mutex_ again.
    lock.unlock();
    broadcast_update(item);
}

void Session::broadcast_update(const OrderUpdate& item) {
    std::lock_guard lock(mutex_);
    // A stream whose owner is gone, or whose push returns false, is removed during the same pass.
    std::erase_if(order_updates_, [&](const std::weak_ptr<Stream<OrderUpdate>>& weak) {
        auto stream = weak.lock();
        return !stream || !stream->push(item);
    });
}

}  // namespace tallomir::tws::detail
