/*
 * Wraps the fake DXtrade back end with its stream, and the fake TWS gateway, in the JSON-facing
 * calls the control channel uses. Each DXtrade stream connection runs run_session on a session
 * thread: it marks itself the newest connection, sends the account synchronisation with its
 * tracking id, then loops over queued actions and periodic quotes. send, close_stream and
 * black_hole_stream only append to the shared actions_ deque under mutex_ and wake queued_, and
 * only the newest session takes from that deque. The TWS half turns JSON arguments and reaction
 * names into the gateway's specs and reports what the gateway recorded.
 */
#include "fake_peers.h"

#include <cstdio>
#include <stdexcept>

namespace tallomir::e2e {

using nlohmann::json;

namespace {

// Tracking ids are a fixed prefix plus the connection index plus one, zero-padded to twelve
// digits: index 0 ends in -000000000001 and index 11 in -000000000012. So each connection's id is
// distinct and known in advance.
std::string tracking_id_for(std::size_t index) {
    char text[40];
    std::snprintf(text, sizeof text, "7c0e4b1a-2f3d-4e5a-9b6c-%012zu", index + 1);
    return text;
}

// Only the TLS choice is carried over; every other server option keeps the fake's default.
fake::FakeDxTradeOptions fake_server_options(const DxPeerOptions& options) {
    fake::FakeDxTradeOptions server;
    server.tls = options.tls;
    return server;
}

// The account book every synchronisation reports: the fake's sample (instruments, metrics, one position
// and one working order per account), with the accounts the test names reported as live.
fake::FakeAccountBook account_book(const std::vector<std::string>& accounts, const std::vector<std::string>& live) {
    // Live ids are inserted into a set, so naming an account twice has no further effect.
    fake::FakeAccountBook book = fake::FakeAccountBook::sample(accounts);
    for (const auto& id : live) book.live_accounts.insert(id);
    return book;
}

// A steady quote, the same every time, so that limit prices computed from it are known to the tests.
std::string quote_frame() {
    // Both quotes share one fixed timestamp, so each QUOTE frame is byte-for-byte the same and is
    // built once per session.
    const json quotes = json::array({{{"symbol", "AAPL"}, {"bid", 187.49}, {"ask", 187.51}, {"markPrice", 187.5},
                                      {"date", 1765700000000}},
                                     {{"symbol", "MSFT"}, {"bid", 420.1}, {"ask", 420.3}, {"markPrice", 420.2},
                                      {"date", 1765700000000}}});
    return fake::stream_frame({fake::stream_envelope("QUOTE", nullptr, quotes)});
}

}  // namespace

// The initialisers read options_ and server_, which the header declares before stream_, so both
// exist when stream_ is built.
DxPeer::DxPeer(DxPeerOptions options)
    : options_(std::move(options)),
      server_(fake_server_options(options_)),
      stream_(server_, account_book(server_.options().accounts, options_.live_accounts)) {
    // The server's instrument list is taken from the stream's book, so REST answers and the
    // synchronisation name the same instruments.
    server_.set_instruments(stream_.book().instruments);
    // Every stream connection without a script of its own runs run_session; the captured this must
    // outlive the stream, which the member order keeps.
    stream_.set_default_script([this](fake::StreamSession& session) { run_session(session); });
}

// The stream (declared after the server) ends its connections first, then the server stops.
DxPeer::~DxPeer() { queued_.notify_all(); }

void DxPeer::run_session(fake::StreamSession& session) {
    // The id is built before taking the lock; only the bookkeeping below needs mutex_.
    const std::string tracking_id = tracking_id_for(session.index());
    {
        std::lock_guard lock(mutex_);
        // A later connection overwrites newest_, so queued actions go to it and any older session
        // still open only keeps sending quotes.
        newest_ = session.index();
        // Grows the vector so the index fits; with connections 0 and 1 it holds two ids, and
        // tracking_id() reads slot newest_.
        if (tracking_ids_.size() <= session.index()) tracking_ids_.resize(session.index() + 1);
        tracking_ids_[session.index()] = tracking_id;
    }
    // The synchronisation goes first, before any queued action or quote.
    session.send_sync(tracking_id);
    const std::string quotes = quote_frame();
    auto next_quote = std::chrono::steady_clock::now();
    for (;;) {
        std::optional<Action> action;
        {
            std::unique_lock lock(mutex_);
            // Only the newest session pops, so an action queued while an older connection is still
            // open waits for the newest one.
            if (newest_ == session.index() && !actions_.empty()) {
                action = std::move(actions_.front());
                actions_.pop_front();
            }
        }
        // Each pass takes at most one action; after a frame the loop goes straight back for the
        // next one without waiting or sending a quote.
        if (action) {
            if (action->kind == Action::Kind::Close) {
                session.close_stream();
                return;
            }
            if (action->kind == Action::Kind::BlackHole) {
                session.black_hole();
                // Sits idle until pause reports the connection or the fake has ended, so the
                // thread holds the session without sending anything.
                while (session.pause(std::chrono::milliseconds(50))) {
                }
                return;
            }
            // A failed send means the connection is gone, and the session ends.
            if (!session.send_text(action->frame)) return;
            continue;
        }
        // A period of zero turns quotes off; otherwise the next quote is due one period after the
        // last one was sent.
        if (options_.quote_period.count() > 0 && std::chrono::steady_clock::now() >= next_quote) {
            if (!session.send_text(quotes)) return;
            next_quote = std::chrono::steady_clock::now() + options_.quote_period;
        }
        {
            // Wake early for a queued action; the session's own pause notices a closed connection.
            std::unique_lock lock(mutex_);
            // Waits at most 5 ms, and wakes at once when an action for this session is queued or
            // the destructor notifies.
            queued_.wait_for(lock, std::chrono::milliseconds(5),
                             [&] { return newest_ == session.index() && !actions_.empty(); });
        }
        if (!session.pause(std::chrono::milliseconds(1))) return;  // false once the connection or the fake ends
    }
}

// Each message needs a type; a missing accountId or body becomes JSON null. All envelopes of one
// call go out as a single frame.
void DxPeer::send(const json& messages) {
    std::vector<std::string> envelopes;
    for (const json& message : messages) {
        envelopes.push_back(fake::stream_envelope(message.at("type").get<std::string>(),
                                                  message.value("accountId", json()), message.value("body", json())));
    }
    {
        std::lock_guard lock(mutex_);
        // The frame is queued whole and taken in one piece, so a test's messages reach the client
        // together.
        actions_.push_back({Action::Kind::Frame, fake::stream_frame(envelopes)});
    }
    // Notifying outside the lock lets the woken session take mutex_ without waiting on this
    // thread.
    queued_.notify_all();
}

void DxPeer::close_stream() {
    {
        std::lock_guard lock(mutex_);
        actions_.push_back({Action::Kind::Close, {}});
    }
    queued_.notify_all();
}

void DxPeer::black_hole_stream() {
    {
        std::lock_guard lock(mutex_);
        actions_.push_back({Action::Kind::BlackHole, {}});
    }
    queued_.notify_all();
}

std::string DxPeer::tracking_id() const {
    std::lock_guard lock(mutex_);
    // Empty before the first connection; after that, the id of the newest connection.
    return tracking_ids_.empty() ? std::string() : tracking_ids_[newest_];
}

bool DxPeer::wait_stream_end(std::chrono::milliseconds timeout) const {
    // newest_ is copied under the lock, then the wait runs without it, so session threads can
    // still take mutex_ meanwhile.
    std::size_t newest = 0;
    {
        std::lock_guard lock(mutex_);
        newest = newest_;
    }
    return stream_.wait_for_end(newest, timeout);
}

namespace {
json request_list(const std::vector<fake::RecordedRequest>& requests) {
    json list = json::array();
    for (const auto& request : requests) {
        list.push_back({{"method", request.method}, {"target", request.target}, {"body", request.body}});
    }
    return list;
}
}  // namespace

json DxPeer::requests(const std::string& path) const { return request_list(server_.requests_to(path)); }

// Polls every 200 microseconds. At the deadline it returns whatever was recorded, which may be
// fewer than count, so callers must check the size.
json DxPeer::wait_requests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto found = server_.requests_to(path);
        if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return request_list(found);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void DxPeer::hold_order(const std::string& account, const json& order) {
    // The book is copied, changed and stored back; per the header, only connections opened
    // afterwards report the added order.
    fake::FakeAccountBook book = stream_.book();
    book.orders[account].push_back(order);
    stream_.set_book(std::move(book));
}

// The status and body are answered as JSON.
void DxPeer::script(const std::string& method, const std::string& path, int status, const std::string& body) {
    server_.script(method, path, fake::Answer::json(status, body));
}

// ---- TWS -------------------------------------------------------------------------------------------------

namespace {

// Maps the control channel's reaction names onto the gateway's enum; any other name throws
// std::invalid_argument naming it.
fake_tws::OrderReaction order_reaction(const std::string& name) {
    if (name == "rest") return fake_tws::OrderReaction::Rest;
    if (name == "fill") return fake_tws::OrderReaction::Fill;
    if (name == "reject") return fake_tws::OrderReaction::Reject;
    if (name == "reject_no_status") return fake_tws::OrderReaction::RejectNoStatus;
    if (name == "read_only") return fake_tws::OrderReaction::ReadOnly;
    if (name == "notice_then_accept") return fake_tws::OrderReaction::NoticeThenAccept;
    if (name == "notice_only") return fake_tws::OrderReaction::NoticeOnly;
    if (name == "silent") return fake_tws::OrderReaction::Silent;
    if (name == "unreported") return fake_tws::OrderReaction::Unreported;
    if (name == "fill_unreported") return fake_tws::OrderReaction::FillUnreported;
    if (name == "auto") return fake_tws::OrderReaction::Auto;
    throw std::invalid_argument("unknown order reaction " + name);
}

fake_tws::CancelReaction cancel_reaction(const std::string& name) {
    if (name == "cancel") return fake_tws::CancelReaction::Cancel;
    if (name == "not_found") return fake_tws::CancelReaction::NotFound;
    if (name == "not_cancellable") return fake_tws::CancelReaction::NotCancellable;
    if (name == "silent") return fake_tws::CancelReaction::Silent;
    if (name == "unreported") return fake_tws::CancelReaction::Unreported;
    if (name == "auto") return fake_tws::CancelReaction::Auto;
    throw std::invalid_argument("unknown cancel reaction " + name);
}

}  // namespace

TwsPeer::TwsPeer() {
    // The paper account is scripted first, and then the reaction is set, so new orders rest.
    fake_tws::script_paper_account(fake_);
    // An order rests until the test moves it on.
    fake_.set_order_reaction(fake_tws::OrderReaction::Rest);
}

// Lists every order the gateway recorded as placed, one JSON object each, with the gateway's field
// names.
json TwsPeer::placed_orders() const {
    json list = json::array();
    for (const auto& order : fake_.placed_orders()) {
        list.push_back({{"order_id", order.order_id}, {"symbol", order.symbol}, {"sec_type", order.sec_type},
                        {"exchange", order.exchange}, {"currency", order.currency}, {"action", order.action},
                        {"quantity", order.quantity}, {"order_type", order.order_type},
                        {"lmt_price", order.lmt_price}, {"tif", order.tif}, {"account", order.account},
                        {"transmit", order.transmit}});
    }
    return list;
}

json TwsPeer::wait_placed(std::size_t count, std::chrono::milliseconds timeout) {
    // Waits until at least count orders were placed or the timeout passes, then lists whatever is
    // there.
    fake_.wait_for_placed_order(timeout, count);
    return placed_orders();
}

void TwsPeer::push_status(const json& args) {
    fake_tws::OrderStatusSpec spec;
    spec.order_id = args.at("order_id").get<std::int64_t>();
    // Fields not given default to a Submitted status with filled, remaining and average price all
    // "0"; order_id is required.
    spec.status = args.value("status", "Submitted");
    spec.filled = args.value("filled", "0");
    spec.remaining = args.value("remaining", "0");
    spec.avg_fill_price = args.value("avg_fill_price", "0");
    fake_.push_order_status(spec);
}

void TwsPeer::set_positions(const json& rows) {
    std::vector<fake_tws::PositionSpec> specs;
    for (const json& row : rows) {
        // account, symbol and position are required; con_id and avg_cost fall back to the defaults
        // written here.
        specs.push_back({.account = row.at("account"), .con_id = row.value("con_id", std::int64_t{265598}),
                         .symbol = row.at("symbol"), .position = row.at("position"),
                         .avg_cost = row.value("avg_cost", "0.0")});
    }
    fake_.set_positions(std::move(specs));
}

void TwsPeer::set_open_orders(const json& orders) {
    std::vector<fake_tws::OpenOrdersEntry> entries;
    for (const json& order : orders) {
        fake_tws::OpenOrderSpec open;
        open.order_id = order.at("order_id").get<std::int64_t>();
        open.account = order.at("account");
        open.symbol = order.value("symbol", "AAPL");
        open.action = order.value("action", "BUY");
        open.quantity = order.value("quantity", "100");
        open.lmt_price = order.at("lmt_price");
        // The perm id is derived from the order id: order_id 5 gives perm_id 700005.
        open.perm_id = 700000 + open.order_id;
        open.status = "Submitted";
        fake_tws::OrderStatusSpec status;
        status.order_id = open.order_id;
        // Nothing is filled, so remaining equals the order's quantity.
        status.remaining = open.quantity;
        status.perm_id = open.perm_id;
        // Each order gives two entries, a status-only one followed by an open-order-only one, both
        // carrying the same perm id.
        entries.push_back({.open_order = std::nullopt, .status = status});
        entries.push_back({.open_order = open, .status = std::nullopt});
    }
    fake_.set_open_orders(std::move(entries));
}

void TwsPeer::set_cancel_reaction(const std::string& reaction) { fake_.set_cancel_reaction(cancel_reaction(reaction)); }

void TwsPeer::set_order_reaction(const std::string& reaction) { fake_.set_order_reaction(order_reaction(reaction)); }

json TwsPeer::summary() const {
    // Counts of the messages the gateway received, by message id.
    constexpr int kCancelOrder = 4;
    constexpr int kReqAllOpenOrders = 16;
    constexpr int kReqPositions = 61;
    constexpr int kReqExecutions = 7;
    return {{"sessions_started", fake_.sessions_started()},
            {"open_sessions", fake_.open_sessions()},
            {"cancels", fake_.received_with_id(kCancelOrder).size()},
            {"open_orders_requests", fake_.received_with_id(kReqAllOpenOrders).size()},
            {"positions_requests", fake_.received_with_id(kReqPositions).size()},
            {"executions_requests", fake_.received_with_id(kReqExecutions).size()}};
}

}  // namespace tallomir::e2e
