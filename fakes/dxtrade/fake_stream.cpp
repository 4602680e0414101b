/*
 * Serves the fake DXtrade stream over WebSocket. Text frames are built from length-prefixed
 * envelopes. Each upgrade on the connector route gets a StreamSession, whose shared State holds
 * the connection, its log and a condition variable. The session's script (a queued one, the set
 * default, or the built-in default_script) runs on the server's calling thread. Every socket
 * operation is posted to one Runner thread and waited for with a timeout. Teardown follows a fixed
 * order: the destructor unregisters the upgrade handler, marks stopping, wakes every session,
 * waits for active_ to reach zero, and only then drops the runner that serve still uses.
 */
#include "fake_stream.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cstdio>

namespace tallomir::fake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Builds the envelope text by hand so "type" comes first and "accountId" is left out when null. A
// json object would order its keys alphabetically.
std::string stream_envelope(const std::string& type, const json& account_id, const json& body) {
    std::string text = "{\"type\":" + json(type).dump();
    if (!account_id.is_null()) text += ",\"accountId\":" + account_id.dump();
    return text + ",\"body\":" + body.dump() + "}";
}

// Each message gets its byte length and a '|', and messages are joined by '|'. The messages "ab"
// and "xyz" give "2|ab|3|xyz".
std::string stream_frame(const std::vector<std::string>& messages) {
    std::string frame;
    for (const auto& message : messages) {
        if (!frame.empty()) frame += '|';
        frame += std::to_string(message.size()) + "|" + message;
    }
    return frame;
}

// ---- The connection, whatever the transport -------------------------------------------------------------

namespace {

// The transport-independent side of a stream connection that sessions drive, so TLS and plain
// streams share all session code.
class Connection {
public:
    virtual ~Connection() = default;
    // Each runs on the runner thread; `done(ok)` is called there.
    virtual void write(bool text, std::string data, std::function<void(bool)> done) = 0;
    virtual void ping(std::function<void(bool)> done) = 0;
    virtual void close(std::function<void(bool)> done) = 0;
    virtual void stop_reading() = 0;
    virtual void shutdown() = 0;
};

}  // namespace

// Shared between the session, the connection's handlers and FakeStream. mutex guards log, reading
// and black_holed, and cv is notified when frames arrive or the connection ends.
struct StreamSession::State {
    std::mutex mutex;
    std::condition_variable cv;
    StreamConnectionLog log;
    std::shared_ptr<Connection> connection;
    // serve waits for this to turn false before it marks the log ended, so the last read handler
    // has finished with the log.
    bool reading = false;  // the read loop is still armed
    // When set, a read error caused by black_hole's cancel is not treated as the end of the
    // connection.
    bool black_holed = false;
};

namespace {

// Owned through shared pointers. Each completion handler captures self, so the connection lives
// until its last operation completes even after State drops it.
template <typename Stream>
class WsConnection : public Connection, public std::enable_shared_from_this<WsConnection<Stream>> {
public:
    WsConnection(Stream stream, std::shared_ptr<StreamSession::State> state)
        : ws_(std::move(stream)), state_(std::move(state)) {}

    void accept(FakeDxTrade::Request request, std::function<void(bool)> done) {
        // Control frames are logged under the state's lock. Only a ping wakes waiters, and a close
        // records the client's code, or none when it sent no code.
        ws_.control_callback([state = state_, this](websocket::frame_type kind, beast::string_view) {
            std::lock_guard lock(state->mutex);
            if (kind == websocket::frame_type::pong) {
                state->log.received.push_back({ClientFrame::Kind::Pong, {}, std::nullopt});
            } else if (kind == websocket::frame_type::ping) {
                state->log.received.push_back({ClientFrame::Kind::Ping, {}, std::nullopt});
                state->cv.notify_all();
            } else if (kind == websocket::frame_type::close) {
                const auto code = ws_.reason().code;
                state->log.received.push_back({ClientFrame::Kind::Close, std::string(ws_.reason().reason.c_str()),
                                               code == websocket::close_code::none
                                                   ? std::nullopt
                                                   : std::optional<std::uint16_t>(static_cast<std::uint16_t>(code))});
                state->log.client_closed = true;
            }
        });
        request_ = std::move(request);
        // done receives true when the handshake succeeded.
        ws_.async_accept(request_, [self = this->shared_from_this(), done](beast::error_code ec) { done(!ec); });
    }

    void start_reading() {
        {
            std::lock_guard lock(state_->mutex);
            state_->reading = true;
        }
        read_next();
    }

    void write(bool text, std::string data, std::function<void(bool)> done) override {
        // The payload is held by the handler, so the buffer stays valid until the asynchronous
        // write completes.
        auto payload = std::make_shared<std::string>(std::move(data));
        ws_.text(text);
        ws_.async_write(asio::buffer(*payload), [self = this->shared_from_this(), payload, done](beast::error_code ec,
                                                                                                std::size_t) { done(!ec); });
    }
    void ping(std::function<void(bool)> done) override {
        ws_.async_ping({}, [self = this->shared_from_this(), done](beast::error_code ec) { done(!ec); });
    }
    void close(std::function<void(bool)> done) override {
        ws_.async_close(websocket::close_code::normal,
                        [self = this->shared_from_this(), done](beast::error_code ec) { done(!ec); });
    }
    // The library answers pings only while a read is pending: cancelling it leaves the client unanswered.
    void stop_reading() override {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().cancel(ignored);
    }
    // Errors are ignored, so shutting down an already closed socket does nothing harmful. The
    // pending read then fails and ends its loop.
    void shutdown() override {
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

private:
    // One read is pending at a time. On error the loop stops and clears reading. Otherwise the
    // frame is logged as text or binary, the buffer is cleared and the next read is posted.
    void read_next() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            auto& state = *self->state_;
            std::lock_guard lock(state.mutex);
            if (ec) {
                state.reading = false;
                // An error after black_hole comes from its own cancel, so the connection is left
                // not ended and pause keeps waiting.
                if (!state.black_holed) state.log.ended = true;
                state.cv.notify_all();
                return;
            }
            const auto kind = self->ws_.got_text() ? ClientFrame::Kind::Text : ClientFrame::Kind::Binary;
            state.log.received.push_back({kind, beast::buffers_to_string(self->buffer_.data()), std::nullopt});
            self->buffer_.clear();
            state.cv.notify_all();
            // The next read is posted to the executor rather than started inside this handler,
            // after the lock above is released.
            asio::post(self->ws_.get_executor(), [self] { self->read_next(); });
        });
    }

    websocket::stream<Stream> ws_;
    std::shared_ptr<StreamSession::State> state_;
    FakeDxTrade::Request request_;
    beast::flat_buffer buffer_;
};

// Copies method, target, every header and the body into the session's log, marking the request as
// a WebSocket upgrade.
RecordedRequest record_of(const FakeDxTrade::Request& request) {
    RecordedRequest recorded;
    recorded.method = std::string(request.method_string());
    recorded.target = std::string(request.target());
    for (const auto& field : request) {
        recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    recorded.body = request.body();
    recorded.websocket_upgrade = true;
    return recorded;
}

// The suffix is index + 1 padded to twelve digits, so session 0 ends in "000000000001".
std::string tracking_id_for(std::size_t index) {
    char text[40];
    std::snprintf(text, sizeof text, "5d1f7a3c-9b2e-4c6d-8a1f-%012zu", index + 1);
    return text;
}

json account_json(const std::string& id, bool paper) {
    // The account code is the part after the first ':', or the whole id when it has no colon, so
    // "X:123" gives "123".
    const auto colon = id.find(':');
    return json{{"id", id},
                {"accountCode", colon == std::string::npos ? id : id.substr(colon + 1)},
                {"paperMoney", paper},
                {"cashType", "MARGIN"},
                {"tradeAssetTypes", json::array({"EQUITY", "OPTION"})},
                {"currency", "USD"}};
}

}  // namespace

// ---- The runner: one thread that runs every asynchronous operation of the stream connections ---------------

struct FakeStream::Runner {
    // The members are built in declaration order, so the work guard exists before the thread
    // starts run(). The guard keeps run() from returning while no operation is queued.
    explicit Runner(asio::io_context& context)
        : io(context), guard(asio::make_work_guard(context)), thread([this] { io.run(); }) {}
    ~Runner() {
        guard.reset();
        io.stop();
        thread.join();
        // restart() lets the io_context run again for a later Runner, since stop() leaves it
        // stopped.
        io.restart();
    }

    // Runs `op` on the runner and waits for its completion; false on failure or when it took too long.
    bool call(const std::function<void(std::function<void(bool)>)>& op, std::chrono::milliseconds limit) {
        // Result and condition variable are shared with the handler, so a completion arriving
        // after the timeout still writes into live memory.
        auto result = std::make_shared<std::pair<std::mutex, std::optional<bool>>>();
        auto cv = std::make_shared<std::condition_variable>();
        asio::post(io, [op, result, cv] {
            op([result, cv](bool ok) {
                std::lock_guard lock(result->first);
                result->second = ok;
                cv->notify_all();
            });
        });
        std::unique_lock lock(result->first);
        // Called from the runner thread itself, the posted op cannot run until this returns, so
        // such a call always times out and gives false.
        cv->wait_for(lock, limit, [&] { return result->second.has_value(); });
        return result->second.value_or(false);
    }

    asio::io_context& io;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    std::thread thread;
};

// ---- Session ------------------------------------------------------------------------------------------------

StreamSession::StreamSession(FakeStream& owner, std::size_t index, std::shared_ptr<State> state)
    : owner_(owner), index_(index), state_(std::move(state)) {}

const RecordedRequest& StreamSession::handshake() const { return state_->log.handshake; }

std::string StreamSession::tracking_id() const {
    std::lock_guard lock(state_->mutex);
    return state_->log.tracking_id;
}

namespace {
// Upper bound for each runner operation and for serve's wait on the read loop.
constexpr std::chrono::milliseconds kOpLimit{5000};
}

// Shuts the socket down. The read loop then fails and, unless the session was black-holed, marks
// the log ended so pause returns false.
void StreamSession::drop() {
    auto connection = state_->connection;
    owner_.runner_->call([connection](auto done) {
        connection->shutdown();
        done(true);
    }, kOpLimit);
}

// The flag is set before the cancel, so the read error that follows is not counted as the end.
void StreamSession::black_hole() {
    {
        std::lock_guard lock(state_->mutex);
        state_->black_holed = true;
    }
    auto connection = state_->connection;
    owner_.runner_->call([connection](auto done) {
        connection->stop_reading();
        done(true);
    }, kOpLimit);
}

bool StreamSession::black_holed() const {
    std::lock_guard lock(state_->mutex);
    return state_->black_holed;
}

// Every send fails fast once the stream is stopping or black-holed. Otherwise it returns whether
// the write completed within kOpLimit.
bool StreamSession::send_text(const std::string& frame) {
    if (owner_.stopping() || black_holed()) return false;
    auto connection = state_->connection;
    return owner_.runner_->call([connection, frame](auto done) { connection->write(true, frame, done); }, kOpLimit);
}

bool StreamSession::send_binary(const std::string& data) {
    if (owner_.stopping() || black_holed()) return false;
    auto connection = state_->connection;
    return owner_.runner_->call([connection, data](auto done) { connection->write(false, data, done); }, kOpLimit);
}

bool StreamSession::send_ping() {
    if (owner_.stopping() || black_holed()) return false;
    auto connection = state_->connection;
    return owner_.runner_->call([connection](auto done) { connection->ping(done); }, kOpLimit);
}

bool StreamSession::close_stream() {
    if (owner_.stopping() || black_holed()) return false;
    auto connection = state_->connection;
    return owner_.runner_->call([connection](auto done) { connection->close(done); }, kOpLimit);
}

// Returns true after the full duration with the connection still open, and false as soon as it
// ends or the stream stops.
bool StreamSession::pause(std::chrono::milliseconds duration) {
    const auto deadline = Clock::now() + duration;
    std::unique_lock lock(state_->mutex);
    while (Clock::now() < deadline) {
        if (state_->log.ended || owner_.stopping()) return false;
        // Waits in slices of at most 20 ms, so a server stop, which does not notify this condition
        // variable, is noticed promptly.
        state_->cv.wait_for(lock, std::min<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(20)));
    }
    return !state_->log.ended;
}

// The tracking id is stored before sending, so tracking_id() reports it even when a send fails.
// Sending stops at the first failed frame.
void StreamSession::send_sync(const std::string& tracking_id) {
    {
        std::lock_guard lock(state_->mutex);
        state_->log.tracking_id = tracking_id;
    }
    for (const auto& frame : owner_.sync_frames(tracking_id)) {
        if (!send_text(frame)) return;
    }
}

// ---- FakeStream ---------------------------------------------------------------------------------------------

FakeStream::FakeStream(FakeDxTrade& server, FakeAccountBook book) : server_(server), book_(std::move(book)) {
    // Only one upgrade handler is registered, matching the server's transport.
    if (server_.options().tls) {
        server_.set_upgrade_handler([this](FakeDxTrade::TlsStream stream, FakeDxTrade::Request request) {
            serve(std::move(stream), std::move(request));
        });
    } else {
        server_.set_plain_upgrade_handler([this](beast::tcp_stream stream, FakeDxTrade::Request request) {
            serve(std::move(stream), std::move(request));
        });
    }
}

// The handler is removed first so no new serve starts. Sessions are then woken under stopping_,
// and the runner is destroyed only after every serve has finished using it.
FakeStream::~FakeStream() {
    if (server_.options().tls) {
        server_.set_upgrade_handler({});
    } else {
        server_.set_plain_upgrade_handler({});
    }
    std::vector<std::shared_ptr<StreamSession::State>> sessions;
    {
        std::lock_guard lock(mutex_);
        // Checked by serve under the same lock before it counts itself active, so a connection
        // arriving now leaves without being waited for.
        stopping_ = true;
        sessions = sessions_;
    }
    changed_.notify_all();
    for (auto& state : sessions) state->cv.notify_all();
    {
        std::unique_lock lock(mutex_);
        // Blocks until every serve has decremented active_, which it does as its last step.
        changed_.wait(lock, [&] { return active_ == 0; });
    }
    runner_.reset();
}

// Checks both the stream's own flag and the server's stop.
bool FakeStream::stopping() const {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return true;
    }
    return server_.stopping();
}

void FakeStream::changed() { changed_.notify_all(); }

void FakeStream::script_next(Script script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
}

void FakeStream::set_default_script(Script script) {
    std::lock_guard lock(mutex_);
    default_script_ = std::move(script);
}

void FakeStream::set_order_echo(bool echo) {
    std::lock_guard lock(mutex_);
    order_echo_ = echo;
}

void FakeStream::set_quote_period(std::chrono::milliseconds period) {
    std::lock_guard lock(mutex_);
    quote_period_ = period;
}

std::size_t FakeStream::connection_count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

// Counts every connection recorded by serve, including ones that have already ended.
bool FakeStream::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sessions_.size() >= count; });
}

StreamConnectionLog FakeStream::log(std::size_t index) const {
    std::shared_ptr<StreamSession::State> state;
    {
        std::lock_guard lock(mutex_);
        // at() throws std::out_of_range for an unknown index, whereas wait_for_end returns false.
        state = sessions_.at(index);
    }
    std::lock_guard lock(state->mutex);
    return state->log;
}

// True once the client sent a close or the connection ended, false on timeout or an unknown index.
bool FakeStream::wait_for_end(std::size_t index, std::chrono::milliseconds timeout) const {
    std::shared_ptr<StreamSession::State> state;
    {
        std::lock_guard lock(mutex_);
        if (index >= sessions_.size()) return false;
        state = sessions_[index];
    }
    std::unique_lock lock(state->mutex);
    return state->cv.wait_for(lock, timeout, [&] { return state->log.client_closed || state->log.ended; });
}

std::vector<std::string> FakeStream::sync_frames(const std::string& tracking_id) const {
    // One copy of the book is taken, so every frame describes the same state.
    const FakeAccountBook book = this->book();
    const std::string current = server_.current_account();
    const auto of = [&](const std::map<std::string, json>& by_account, json fallback) {
        auto found = by_account.find(current);
        return found == by_account.end() ? fallback : found->second;
    };
    std::vector<std::string> frames;
    // Sync frame order: the tracking id alone, then instruments with account metrics, then the
    // current account's positions with its orders, then optionally the account list.
    frames.push_back(stream_frame({tracking_id}));
    frames.push_back(stream_frame({stream_envelope("INSTRUMENTS", nullptr, book.instruments),
                                   stream_envelope("ACCOUNT_METRICS", current, {{"allMetrics", of(book.metrics, json::object())}})}));
    frames.push_back(stream_frame({stream_envelope("POSITIONS", current, of(book.positions, json::array())),
                                   stream_envelope("ORDERS", current, of(book.orders, json::array()))}));
    // An account is paper unless it is in live_accounts. currentAccount stays null when the
    // current account is not a configured one.
    if (book.send_accounts) {
        json available = json::array();
        json current_account = nullptr;
        for (const auto& id : server_.options().accounts) {
            json account = account_json(id, book.live_accounts.count(id) == 0);
            if (id == current) current_account = account;
            available.push_back(std::move(account));
        }
        frames.push_back(stream_frame(
            {stream_envelope("ACCOUNTS", nullptr, {{"currentAccount", current_account}, {"availableAccounts", available}})}));
    }
    return frames;
}

// The four envelopes go in one frame: the switch, then the new account's metrics, positions and
// orders, with empty defaults for an account the book lacks.
std::vector<std::string> FakeStream::switch_frames(const std::string& account) const {
    const FakeAccountBook book = this->book();
    const auto of = [&](const std::map<std::string, json>& by_account, json fallback) {
        auto found = by_account.find(account);
        return found == by_account.end() ? fallback : found->second;
    };
    return {stream_frame({stream_envelope("ACCOUNT_SWITCHED", nullptr, {{"accountId", account}}),
                          stream_envelope("ACCOUNT_METRICS", account, {{"allMetrics", of(book.metrics, json::object())}}),
                          stream_envelope("POSITIONS", account, of(book.positions, json::array())),
                          stream_envelope("ORDERS", account, of(book.orders, json::array()))})};
}

// The echo setting is read once, so changing it affects only later connections.
void FakeStream::default_script(StreamSession& session) {
    bool echo = false;
    {
        std::lock_guard lock(mutex_);
        echo = order_echo_;
    }
    // What the back end did while no stream was open is in the book before the synchronisation sends it.
    std::size_t reported = 0;
    if (echo) {
        apply_actions();
        std::lock_guard lock(mutex_);
        // The report count is noted after the catch-up, so changes already included in the sync
        // are not reported again.
        reported = reports_.size();
    }
    session.send_sync(tracking_id_for(session.index()));
    // Follow the back end: a switch through the REST route is announced on the open stream, and so is every
    // change of the quotes.
    std::string account = server_.current_account();
    // Counter of quote frames sent, handed to report_changes on each 50 ms pass. The reported
    // pointer is passed only when echo is on.
    std::size_t quotes_sent = 0;
    while (session.pause(std::chrono::milliseconds(50))) {
        if (const std::string current = server_.current_account(); current != account) {
            account = current;
            for (const auto& frame : switch_frames(account)) {
                if (!session.send_text(frame)) return;
            }
        }
        walk_quotes();
        if (echo) apply_actions();
        // A failed send ends the script, and serve then tears the connection down.
        if (!report_changes(session, quotes_sent, echo ? &reported : nullptr)) return;
    }
}

template <typename Stream>
void FakeStream::serve(Stream stream, FakeDxTrade::Request request) {
    // The query is stripped so only the path is compared with the connector route.
    const std::string route = request.target().substr(0, request.target().find('?')).to_string();
    const std::string connector = server_.options().base_path + "/client/connector";
    const auto cookie = request.find(http::field::cookie);
    const bool has_session =
        cookie != request.end() && server_.is_session_cookie_header(std::string(cookie->value()));
    // A wrong path gets 404 and a missing session gets 401 as a plain HTTP response. Such requests
    // never become sessions.
    if (route != connector || (server_.options().require_session && !has_session)) {
        http::response<http::string_body> refusal{route != connector ? http::status::not_found : http::status::unauthorized,
                                                  11};
        refusal.body() = route != connector ? "Not found" : "Session expired";
        refusal.prepare_payload();
        beast::error_code ignored;
        http::write(stream, refusal, ignored);
        return;
    }

    auto state = std::make_shared<StreamSession::State>();
    state->log.handshake = record_of(request);
    std::size_t index = 0;
    Script script;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // The runner is created on the first accepted upgrade, on the io_context behind the
        // incoming stream's executor.
        if (!runner_) {
            auto& io = static_cast<asio::io_context&>(asio::query(stream.get_executor(), asio::execution::context));
            runner_ = std::make_unique<Runner>(io);
        }
        // The session's index is its position in sessions_. active_ counts serves still running,
        // for the destructor.
        index = sessions_.size();
        sessions_.push_back(state);
        ++active_;
        // A queued one-shot script goes to the next connection only. Otherwise the default script
        // is used, and when that is empty the built-in default_script runs.
        if (!scripts_.empty()) {
            script = std::move(scripts_.front());
            scripts_.pop_front();
        } else {
            script = default_script_;
        }
    }
    // Wakes wait_for_connections callers.
    changed();

    // The connection is placed in State before the handshake, so drop and black_hole can reach it
    // from the start.
    auto connection = std::make_shared<WsConnection<Stream>>(std::move(stream), state);
    state->connection = connection;
    auto upgrade = std::make_shared<FakeDxTrade::Request>(std::move(request));
    const bool accepted =
        runner_->call([connection, upgrade](auto done) { connection->accept(std::move(*upgrade), done); }, kOpLimit);
    // Reading starts only after a successful handshake. A failed or timed-out accept skips the
    // script and goes straight to teardown.
    if (accepted) {
        runner_->call([connection](auto done) {
            connection->start_reading();
            done(true);
        }, kOpLimit);
        StreamSession session(*this, index, state);
        if (script) {
            script(session);
        } else {
            default_script(session);
        }
        // Keep the stream open until the client or the fake ends it.
        while (session.pause(std::chrono::milliseconds(100))) {
        }
    }

    // Teardown runs for both accepted and refused handshakes: shut the socket, wait for the read
    // loop to finish, mark the log ended, then release the connection.
    runner_->call([connection](auto done) {
        connection->shutdown();
        done(true);
    }, kOpLimit);
    {
        std::unique_lock lock(state->mutex);
        // Waits at most kOpLimit, so a read loop that never reports still lets serve finish.
        state->cv.wait_for(lock, kOpLimit, [&] { return !state->reading; });
        state->log.ended = true;
        state->connection.reset();
    }
    state->cv.notify_all();
    // Notified under the lock: the destructor may return as soon as it sees no connection left, and the
    // condition variable goes with it.
    std::lock_guard lock(mutex_);
    --active_;
    changed_.notify_all();
}

}  // namespace tallomir::fake
