/*
 * Runs the fake gateway's network side on one io thread: an acceptor hands each loopback
 * connection to a Session, which reads bytes into its inbox and has Impl::consume walk it through
 * the prefix, the version hello, startApi and then ordinary requests. Requests are recorded under
 * the mutex before they are answered, so test-thread waiters see them. Every write goes through
 * the session's queue, where a send budget can cut the stream short. Socket work stays on the io
 * thread; the scripted state and the record are shared with the test thread under `mutex`.
 */
#include "fake_server.h"

#include <charconv>

namespace tallomir::fake_tws {

namespace text {

// The whole text must be an integer: "12" gives 12, while "12x", "", " 12" and "+12" give
// `fallback`.
std::int64_t to_int(const std::string& text, std::int64_t fallback) {
    std::int64_t value = fallback;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() ? value : fallback;
}

// std::stod throws on text that does not start with a number, which gives 0.0 here. A leading
// number is still taken, so "12abc" gives 12.
double to_double(const std::string& text) {
    try {
        return std::stod(text);
    } catch (...) {
        return 0.0;
    }
}

// std::to_chars with no format gives the shortest text that reads back as the same double, so
// 187.5 becomes "187.5".
std::string number_text(double value) {
    std::array<char, 64> buffer{};
    auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return ec == std::errc() ? std::string(buffer.data(), ptr) : std::string("0");
}

// A missing field reads as empty, so short messages parse as if their trailing fields were blank.
std::string field(const Fields& f, std::size_t i) { return i < f.size() ? f[i] : std::string(); }

}  // namespace text

namespace {

using text::field;
using text::to_int;

// Where a request carries the id that an error about it must name.
std::int64_t request_id_of(const Fields& f) {
    // Maps a request's message id to the field holding its request or order id. Ids 62, 9, 7 and 4
    // keep it in field 2, and 92, 81 and 3 in field 1. Every other id, or a first field that is
    // not a number, gives -1.
    switch (to_int(field(f, 0), -1)) {
    case 62: case 9: case 7: return to_int(field(f, 2), -1);
    case 92: case 81: case 3: return to_int(field(f, 1), -1);
    case 4: return to_int(field(f, 2), -1);
    default: return -1;
    }
}

}  // namespace

void FakeTws::Impl::Session::read() {
    // The handler holds a shared_ptr because `sessions` keeps only weak_ptrs. This capture is what
    // keeps the session alive between reads.
    auto self = shared_from_this();
    socket.async_read_some(asio::buffer(buffer), [self](const boost::system::error_code& ec, std::size_t n) {
        if (ec) {
            self->close();
            return;
        }
        if (self->black_holed) {  // read on so that the client's sends never block, and drop it all
            self->read();
            return;
        }
        // consume may throw, for example on a wrong prefix. The session is then closed and not
        // read again.
        self->inbox.add(self->buffer.data(), n);
        try {
            self->owner.consume(*self);
        } catch (const std::exception&) {
            self->close();
            return;
        }
        // A session closed while its messages were handled (close after hello, close after accept)
        // must not queue another read.
        if (self->stage != Stage::Closed) self->read();
    });
}

void FakeTws::Impl::Session::write(std::string bytes) {
    if (stage == Stage::Closed || black_holed) return;
    if (send_budget) {
        // With a budget of 10, a 25-byte write is cut to 10 and the session goes silent. A write
        // of exactly 10 also uses the budget up. A budget of 0 sends nothing at all.
        if (bytes.size() >= *send_budget) {
            bytes.resize(*send_budget);  // the rest is lost on the way, the socket stays open
            black_holed = true;
            if (bytes.empty()) return;
        } else {
            *send_budget -= bytes.size();
        }
    }
    // Only one async_write may be in flight on the socket, so later writes wait in `out`. A
    // deque's push_back keeps `out.front()` valid while it is being written.
    out.push_back(std::move(bytes));
    if (!writing) write_next();
}

void FakeTws::Impl::Session::write_next() {
    if (out.empty()) {
        writing = false;
        return;
    }
    writing = true;
    auto self = shared_from_this();
    asio::async_write(socket, asio::buffer(out.front()), [self](const boost::system::error_code& ec, std::size_t) {
        // The finished buffer is dropped even on error. The queue then holds only what was never
        // written.
        self->out.pop_front();
        if (ec) {
            self->close();
            return;
        }
        self->write_next();
    });
}

void FakeTws::Impl::Session::close_after_writes() {
    auto self = shared_from_this();
    // `writing` turns false only once the queue is empty. Until then this re-posts itself to the
    // executor and checks again after the pending writes have had a turn.
    if (!writing) {
        close();
        return;
    }
    asio::post(socket.get_executor(), [self] { self->close_after_writes(); });
}

void FakeTws::Impl::Session::close() {
    // Close runs at most once, so `open_sessions` and the client-id release in on_session_closed
    // happen once per session. Shutdown and close errors are ignored.
    if (stage == Stage::Closed) return;
    stage = Stage::Closed;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    owner.on_session_closed(*this);
}

namespace {

// The securities a fresh fake can define, as TWS defines any listed stock: orders for them are taken.
std::map<std::string, std::vector<ContractDetailsSpec>> default_contract_details() {
    return {
        {"AAPL", {{.symbol = "AAPL", .con_id = 265598, .long_name = "APPLE INC"}}},
        {"MSFT", {{.symbol = "MSFT", .con_id = 272093, .long_name = "MICROSOFT CORP"}}},
        {"TSLA", {{.symbol = "TSLA", .con_id = 76792991, .long_name = "TESLA INC"}}},
    };
}

}  // namespace

FakeTws::Impl::Impl(Options options)
    : options(std::move(options)), acceptor(io), details(default_contract_details()) {
    // The constructor parameter `options` has already been moved into the member, so only
    // `this->options` still holds the port. Port 0 asks for an ephemeral port, which
    // local_endpoint reports back.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), this->options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // The first accept is queued before the thread starts, so io.run has work and does not return
    // at once.
    accept();
    thread = std::thread([this] { io.run(); });
}

FakeTws::Impl::~Impl() {
    // The shutdown is posted to the io thread because sessions and the acceptor are touched only
    // there. io.stop ends run, and join then waits for the thread to finish.
    asio::post(io, [this] {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        for (auto& weak : sessions) {
            if (auto s = weak.lock()) s->close();
        }
        io.stop();
    });
    thread.join();
}

void FakeTws::Impl::accept() {
    acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
        // An accept error, such as the acceptor being closed in the destructor, stops accepting:
        // accept is not called again.
        if (ec) return;
        int number;
        HandshakeMode mode;
        std::optional<std::size_t> budget;
        {
            std::lock_guard lock(mutex);
            // Session numbers start at 1. A session closed at once in CloseAfterAccept mode is
            // still counted, and it is taken back out of `open_sessions` by close.
            number = ++sessions_started;
            ++open_sessions;
            mode = options.handshake;
            budget = black_hole_after;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto session = std::make_shared<Session>(*this, std::move(socket), number);
        session->send_budget = budget;
        // A budget of 0 silences the session before it has sent a byte. A larger budget counts
        // down in write.
        session->black_holed = budget == std::size_t{0};
        sessions.push_back(session);
        if (mode == HandshakeMode::CloseAfterAccept) {
            session->close();
        } else {
            session->read();
        }
        accept();
    });
}

void FakeTws::Impl::on_session_closed(Session& s) {
    {
        std::lock_guard lock(mutex);
        --open_sessions;
        // Releasing the client id lets a later connection use it again without error 326. The
        // session's P&L requests also stop counting as active.
        if (s.client_id >= 0) connected_client_ids.erase(s.client_id);
        for (auto id : s.pnl_requests) active_pnl.erase(id);
    }
    changed.notify_all();
}

void FakeTws::Impl::record(int session, Fields fields) {
    {
        std::lock_guard lock(mutex);
        received.push_back({session, std::move(fields)});
    }
    changed.notify_all();
}

// io thread: everything a session received so far.
void FakeTws::Impl::consume(Session& s) {
    // Handles every complete unit in the inbox and returns when one is still partial. The 4-byte
    // "API\0" prefix comes first, then length-framed payloads.
    for (;;) {
        if (s.stage == Session::Stage::Closed) return;
        if (s.stage == Session::Stage::Prefix) {
            auto prefix = s.inbox.take_prefix();
            if (!prefix) return;
            if (*prefix != std::string("API\0", 4)) throw std::runtime_error("not a TWS API client");
            s.stage = Session::Stage::Version;
            continue;
        }
        auto payload = s.inbox.take_frame();
        if (!payload) return;
        Fields fields = split_payload(*payload);
        if (s.stage == Session::Stage::Version) {
            // The hello is passed as its whole payload, not as split fields, and on_hello records
            // it as a single field.
            on_hello(s, *payload);
            continue;
        }
        // Each post-hello message is recorded before it is answered, so a test that sees it in the
        // record may not yet have its answer.
        record(s.number, fields);
        if (s.stage == Session::Stage::StartApi) {
            on_start_api(s, fields);
        } else {
            on_request(s, fields);
        }
    }
}

void FakeTws::Impl::on_hello(Session& s, const std::string& version_text) {
    HandshakeMode mode;
    int version;
    std::string time;
    {
        std::lock_guard lock(mutex);
        // The options are copied under the lock because setters on the test thread may change them
        // at any time.
        hellos.push_back(version_text);
        received.push_back({s.number, {version_text}});
        mode = options.handshake;
        version = options.server_version;
        time = options.connection_time;
    }
    changed.notify_all();
    if (mode == HandshakeMode::CloseAfterHello) {
        s.close();
        return;
    }
    if (mode == HandshakeMode::NoAnswer) {
        // The session moves on without answering, so later messages are still recorded but never
        // answered.
        s.stage = Session::Stage::StartApi;  // keeps recording, never answers
        return;
    }
    s.send({std::to_string(version), time});
    s.stage = Session::Stage::StartApi;
}

void FakeTws::Impl::on_start_api(Session& s, const Fields& f) {
    // Non-71 messages were already recorded by consume. The stage stays StartApi, so a later 71
    // can still start the session.
    if (field(f, 0) != "71") return;  // TWS may drop requests sent before the session started
    // A client id that is missing or not a number becomes -1.
    const int client_id = static_cast<int>(to_int(field(f, 2), -1));
    HandshakeMode mode;
    Options copy;
    bool in_use;
    std::int64_t next_id;
    {
        std::lock_guard lock(mutex);
        // The next id is taken before this session is added. The client id is recorded even when
        // the connection is refused.
        next_id = next_valid_id_locked();
        client_ids.push_back(client_id);
        mode = options.handshake;
        copy = options;
        in_use = connected_client_ids.count(client_id) > 0;
        // Only Normal mode reserves the id. In the other modes the session never starts, so the id
        // stays free.
        if (!in_use && mode == HandshakeMode::Normal) connected_client_ids.insert(client_id);
    }
    // These two modes return before the in-use check, so a duplicate id also gets no 326 in them.
    if (mode == HandshakeMode::NoAnswer || mode == HandshakeMode::SilentAfterStartApi) return;
    if (mode == HandshakeMode::ErrorThenClose || in_use) {
        const int code = in_use ? 326 : copy.handshake_error_code;
        const std::string text =
            in_use ? "Unable to connect as the client id is already in use. Retry with a unique client id."
                   : copy.handshake_error_text;
        s.send(messages::error(-1, code, text));
        s.close_after_writes();
        return;
    }
    s.client_id = client_id;
    s.stage = Session::Stage::Started;
    // 15 carries the accounts joined by commas, and 9 carries the next valid id, before any
    // optional farm notices.
    s.send({"15", "1", join(copy.accounts)});
    s.send({"9", "1", std::to_string(next_id)});
    if (copy.farm_notices) {
        s.send(messages::error(-1, 2104, "Market data farm connection is OK:usfarm"));
        s.send(messages::error(-1, 2158, "Sec-def data farm connection is OK:secdefil"));
    }
}

std::int64_t FakeTws::Impl::next_valid_id_locked() const {
    // TWS keeps the sequence across sessions and client ids: a reconnecting client never gets an id that
    // is still in use.
    std::int64_t next = options.next_valid_id;
    // Example: with next_valid_id 1, an order placed as 5 and a scripted open order 7, the result
    // is 8. Callers must hold `mutex`.
    for (const auto& order : placed) next = std::max(next, order.order_id + 1);
    for (const auto& entry : open_orders) {
        if (entry.open_order) next = std::max(next, entry.open_order->order_id + 1);
        if (entry.status) next = std::max(next, entry.status->order_id + 1);
    }
    return next;
}

std::string FakeTws::Impl::join(const std::vector<std::string>& accounts) {
    std::string out;
    // {"DU111", "DU222"} joins to "DU111,DU222", and an empty list to "".
    for (const auto& a : accounts) {
        if (!out.empty()) out += ',';
        out += a;
    }
    return out;
}

void FakeTws::Impl::on_request(Session& s, const Fields& f) {
    const int id = static_cast<int>(to_int(field(f, 0), -1));
    {
        std::unique_lock lock(mutex);
        // A message id listed as unanswered wins over a scripted failure for the same id. The lock
        // is dropped before sending the error.
        if (unanswered.count(id) > 0) return;
        if (auto it = failing.find(id); it != failing.end()) {
            const auto [code, text] = it->second;
            lock.unlock();
            // For requests that carry no id, request_id_of gives -1, so the error names id -1.
            s.send(messages::error(request_id_of(f), code, text));
            return;
        }
    }
    switch (id) {
    case 17: {
        std::lock_guard lock(mutex);
        s.send({"15", "1", join(options.accounts)});
        return;
    }
    case 8: {
        std::lock_guard lock(mutex);
        s.send({"9", "1", std::to_string(next_valid_id_locked())});
        return;
    }
    // 49 answers with the current time in whole seconds since the epoch.
    case 49: s.send({"49", "1", std::to_string(std::time(nullptr))}); return;
    // A missing or non-numeric request id reads as 0, the default fallback of to_int.
    case 62: return answer_summary(s, to_int(field(f, 2)));
    case 61: return answer_positions(s);
    case 16: return answer_open_orders(s);
    case 92: return answer_pnl(s, to_int(field(f, 1)));
    case 93: {
        std::lock_guard lock(mutex);
        const auto req = to_int(field(f, 1));
        // 93 ends a P&L request: it leaves the session's set, so push_pnl_all skips it, and it
        // leaves the active set that tests read.
        s.pnl_requests.erase(req);
        active_pnl.erase(req);
        return;
    }
    case 81: return answer_symbols(s, to_int(field(f, 1)));
    case 9: return answer_contract_details(s, to_int(field(f, 2)), field(f, 4));
    case 3: return answer_place_order(s, f);
    case 4: return answer_cancel(s, to_int(field(f, 2)));
    case 7: return answer_executions(s, f);
    default: return;  // 63, 64 and anything else: recorded only
    }
}

void FakeTws::Impl::each_started(std::function<void(Session&)> fn) {
    // The work is posted, so this returns before `fn` runs. Sessions that are gone or have not
    // finished startApi are skipped.
    asio::post(io, [this, fn = std::move(fn)] {
        for (auto& weak : sessions) {
            if (auto s = weak.lock(); s && s->stage == Session::Stage::Started) fn(*s);
        }
    });
}

}  // namespace tallomir::fake_tws
