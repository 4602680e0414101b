#include "fake_tws.h"

#include "fake_messages.h"
#include "fake_wire.h"

#include <boost/asio.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <deque>
#include <thread>

namespace tallomir::fake_tws {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

int Received::id() const {
    if (fields.empty()) return -1;
    int value = -1;
    const auto& text = fields[0];
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() ? value : -1;
}

namespace {

std::int64_t to_int(const std::string& text, std::int64_t fallback = 0) {
    std::int64_t value = fallback;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() ? value : fallback;
}

double to_double(const std::string& text) {
    try {
        return std::stod(text);
    } catch (...) {
        return 0.0;
    }
}

std::string number_text(double value) {
    std::array<char, 64> buffer{};
    auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return ec == std::errc() ? std::string(buffer.data(), ptr) : std::string("0");
}

std::string field(const Fields& f, std::size_t i) { return i < f.size() ? f[i] : std::string(); }

// Where a request carries the id that an error about it must name.
std::int64_t request_id_of(const Fields& f) {
    switch (to_int(field(f, 0), -1)) {
    case 62: case 9: return to_int(field(f, 2), -1);
    case 92: case 81: case 3: return to_int(field(f, 1), -1);
    case 4: return to_int(field(f, 2), -1);
    default: return -1;
    }
}

}  // namespace

// A resting order of the fake's book.
struct BookOrder {
    PlacedOrder placed;
    std::int64_t perm_id = 0;
    int client_id = 0;
};

class FakeTws::Impl {
public:
    struct Session : std::enable_shared_from_this<Session> {
        Session(Impl& owner, tcp::socket socket, int number) : owner(owner), socket(std::move(socket)), number(number) {}

        Impl& owner;
        tcp::socket socket;
        int number;
        Inbox inbox;
        std::array<char, 8192> buffer{};
        enum class Stage { Prefix, Version, StartApi, Started, Closed } stage = Stage::Prefix;
        int client_id = -1;
        std::set<std::int64_t> pnl_requests;
        std::deque<std::string> out;
        bool writing = false;

        void read() {
            auto self = shared_from_this();
            socket.async_read_some(asio::buffer(buffer), [self](const boost::system::error_code& ec, std::size_t n) {
                if (ec) {
                    self->close();
                    return;
                }
                self->inbox.add(self->buffer.data(), n);
                try {
                    self->owner.consume(*self);
                } catch (const std::exception&) {
                    self->close();
                    return;
                }
                if (self->stage != Stage::Closed) self->read();
            });
        }

        void write(std::string bytes) {
            if (stage == Stage::Closed) return;
            out.push_back(std::move(bytes));
            if (!writing) write_next();
        }

        void write_next() {
            if (out.empty()) {
                writing = false;
                return;
            }
            writing = true;
            auto self = shared_from_this();
            asio::async_write(socket, asio::buffer(out.front()), [self](const boost::system::error_code& ec, std::size_t) {
                self->out.pop_front();
                if (ec) {
                    self->close();
                    return;
                }
                self->write_next();
            });
        }

        void send(const Fields& fields) { write(frame_fields(fields)); }

        // Closes after what was queued has been written.
        void close_after_writes() {
            auto self = shared_from_this();
            if (!writing) {
                close();
                return;
            }
            asio::post(socket.get_executor(), [self] { self->close_after_writes(); });
        }

        void close() {
            if (stage == Stage::Closed) return;
            stage = Stage::Closed;
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
            owner.on_session_closed(*this);
        }
    };

    explicit Impl(Options options) : options(std::move(options)), acceptor(io) {
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), this->options.port);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        accept();
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() {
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

    void accept() {
        acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
            if (ec) return;
            int number;
            HandshakeMode mode;
            {
                std::lock_guard lock(mutex);
                number = ++sessions_started;
                ++open_sessions;
                mode = options.handshake;
            }
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto session = std::make_shared<Session>(*this, std::move(socket), number);
            sessions.push_back(session);
            if (mode == HandshakeMode::CloseAfterAccept) {
                session->close();
            } else {
                session->read();
            }
            accept();
        });
    }

    void on_session_closed(Session& s) {
        {
            std::lock_guard lock(mutex);
            --open_sessions;
            if (s.client_id >= 0) connected_client_ids.erase(s.client_id);
            for (auto id : s.pnl_requests) active_pnl.erase(id);
        }
        changed.notify_all();
    }

    void record(int session, Fields fields) {
        {
            std::lock_guard lock(mutex);
            received.push_back({session, std::move(fields)});
        }
        changed.notify_all();
    }

    // io thread: everything a session received so far.
    void consume(Session& s) {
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
                on_hello(s, *payload);
                continue;
            }
            record(s.number, fields);
            if (s.stage == Session::Stage::StartApi) {
                on_start_api(s, fields);
            } else {
                on_request(s, fields);
            }
        }
    }

    void on_hello(Session& s, const std::string& version_text) {
        HandshakeMode mode;
        int version;
        std::string time;
        {
            std::lock_guard lock(mutex);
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
            s.stage = Session::Stage::StartApi;  // keeps recording, never answers
            return;
        }
        s.send({std::to_string(version), time});
        s.stage = Session::Stage::StartApi;
    }

    void on_start_api(Session& s, const Fields& f) {
        if (field(f, 0) != "71") return;  // TWS may drop requests sent before the session started
        const int client_id = static_cast<int>(to_int(field(f, 2), -1));
        HandshakeMode mode;
        Options copy;
        bool in_use;
        {
            std::lock_guard lock(mutex);
            client_ids.push_back(client_id);
            mode = options.handshake;
            copy = options;
            in_use = connected_client_ids.count(client_id) > 0;
            if (!in_use && mode == HandshakeMode::Normal) connected_client_ids.insert(client_id);
        }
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
        s.send({"15", "1", join(copy.accounts)});
        s.send({"9", "1", std::to_string(copy.next_valid_id)});
        if (copy.farm_notices) {
            s.send(messages::error(-1, 2104, "Market data farm connection is OK:usfarm"));
            s.send(messages::error(-1, 2158, "Sec-def data farm connection is OK:secdefil"));
        }
    }

    static std::string join(const std::vector<std::string>& accounts) {
        std::string out;
        for (const auto& a : accounts) {
            if (!out.empty()) out += ',';
            out += a;
        }
        return out;
    }

    void on_request(Session& s, const Fields& f) {
        const int id = static_cast<int>(to_int(field(f, 0), -1));
        {
            std::unique_lock lock(mutex);
            if (auto it = failing.find(id); it != failing.end()) {
                const auto [code, text] = it->second;
                lock.unlock();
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
            s.send({"9", "1", std::to_string(options.next_valid_id)});
            return;
        }
        case 49: s.send({"49", "1", std::to_string(std::time(nullptr))}); return;
        case 62: return answer_summary(s, to_int(field(f, 2)));
        case 61: return answer_positions(s);
        case 16: return answer_open_orders(s);
        case 92: return answer_pnl(s, to_int(field(f, 1)));
        case 93: {
            std::lock_guard lock(mutex);
            const auto req = to_int(field(f, 1));
            s.pnl_requests.erase(req);
            active_pnl.erase(req);
            return;
        }
        case 81: return answer_symbols(s, to_int(field(f, 1)));
        case 9: return answer_contract_details(s, to_int(field(f, 2)), field(f, 4));
        case 3: return answer_place_order(s, f);
        case 4: return answer_cancel(s, to_int(field(f, 2)));
        default: return;  // 63, 64 and anything else: recorded only
        }
    }

    void answer_summary(Session& s, std::int64_t req) {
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

    void answer_positions(Session& s) {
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

    void answer_open_orders(Session& s) {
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

    void answer_pnl(Session& s, std::int64_t req) {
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

    void answer_symbols(Session& s, std::int64_t req) {
        std::vector<SymbolSpec> samples;
        std::optional<std::pair<int, std::string>> error;
        bool silent;
        {
            std::lock_guard lock(mutex);
            samples = symbol_samples;
            error = symbol_error;
            silent = symbols_silent;
        }
        if (silent) return;
        if (error) {
            s.send(messages::error(req, error->first, error->second));
            return;
        }
        s.send(messages::symbol_samples(req, samples));
    }

    void answer_contract_details(Session& s, std::int64_t req, const std::string& symbol) {
        std::optional<std::vector<ContractDetailsSpec>> found;
        bool silent;
        {
            std::lock_guard lock(mutex);
            silent = details_silent;
            if (auto it = details.find(symbol); it != details.end()) found = it->second;
        }
        if (silent) return;
        if (!found) {
            s.send(messages::error(req, 200, "No security definition has been found for the request"));
            return;
        }
        for (const auto& d : *found) s.send(messages::contract_details(req, d));
        s.send({"52", "1", std::to_string(req)});
    }

    OpenOrderSpec spec_of(const BookOrder& o, const std::string& status) {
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
        spec.lmt_price = o.placed.lmt_price.empty() ? "0.0" : o.placed.lmt_price;
        spec.aux_price = o.placed.aux_price.empty() ? "0.0" : o.placed.aux_price;
        spec.tif = o.placed.tif;
        spec.account = o.placed.account;
        spec.client_id = o.client_id;
        spec.perm_id = o.perm_id;
        spec.status = status;
        return spec;
    }

    OrderStatusSpec status_of(const BookOrder& o, const std::string& status, const std::string& filled,
                              const std::string& remaining, const std::string& avg) {
        OrderStatusSpec spec;
        spec.order_id = o.placed.order_id;
        spec.status = status;
        spec.filled = filled;
        spec.remaining = remaining;
        spec.avg_fill_price = avg;
        spec.last_fill_price = avg;
        spec.perm_id = o.perm_id;
        spec.client_id = o.client_id;
        return spec;
    }

    std::int64_t con_id_of(const std::string& symbol) {
        std::int64_t h = 100000;
        for (char c : symbol) h = (h * 31 + static_cast<unsigned char>(c)) % 900000000;
        return h + 1000;
    }

    void answer_place_order(Session& s, const Fields& f) {
        BookOrder order;
        order.placed = messages::decode_place_order(f);
        order.client_id = s.client_id;
        OrderReaction reaction;
        std::string fill_price;
        {
            std::lock_guard lock(mutex);
            placed.push_back(order.placed);
            order.perm_id = ++next_perm_id;
            reaction = order_reaction;
            fill_price = this->fill_price;
        }
        changed.notify_all();
        if (reaction == OrderReaction::Auto) {
            reaction = order.placed.order_type == "MKT" ? OrderReaction::Fill : OrderReaction::Rest;
        }
        const std::string& qty = order.placed.quantity;
        switch (reaction) {
        case OrderReaction::Silent: return;
        case OrderReaction::Reject:
            s.send(messages::error(order.placed.order_id, 201, "Order rejected - Reason: fake gateway refused the order"));
            s.send(messages::order_status(status_of(order, "Inactive", "0", qty, "0")));
            return;
        case OrderReaction::Rest: {
            {
                std::lock_guard lock(mutex);
                book[order.placed.order_id] = order;
            }
            s.send(messages::open_order(spec_of(order, "Submitted")));
            s.send(messages::order_status(status_of(order, "Submitted", "0", qty, "0")));
            return;
        }
        case OrderReaction::Fill:
        case OrderReaction::Auto: break;
        }
        // The fill sequence TWS sends for an order that fills at once.
        const std::string exec_id = "0000e0d5.fake." + std::to_string(order.perm_id);
        s.send(messages::open_order(spec_of(order, "PreSubmitted")));
        s.send(messages::order_status(status_of(order, "PreSubmitted", "0", qty, "0")));
        ExecutionSpec exec;
        exec.order_id = order.placed.order_id;
        exec.con_id = con_id_of(order.placed.symbol);
        exec.symbol = order.placed.symbol;
        exec.exec_id = exec_id;
        exec.account = order.placed.account;
        exec.side = order.placed.action == "BUY" ? "BOT" : "SLD";
        exec.shares = qty;
        exec.price = fill_price;
        exec.perm_id = order.perm_id;
        exec.client_id = order.client_id;
        s.send(messages::execution(exec));
        s.send(messages::open_order(spec_of(order, "Filled")));
        s.send(messages::order_status(status_of(order, "Filled", qty, "0", fill_price)));
        OpenOrderSpec with_commission = spec_of(order, "Filled");
        with_commission.commission = "1.0";
        with_commission.commission_currency = "USD";
        s.send(messages::open_order(with_commission));
        CommissionSpec commission;
        commission.exec_id = exec_id;
        s.send(messages::commission(commission));
        apply_fill(order, to_double(qty), to_double(fill_price));
    }

    // Keeps the scripted positions in step with fills, so that a person trying the program sees them move.
    void apply_fill(const BookOrder& order, double quantity, double price) {
        std::lock_guard lock(mutex);
        const double signed_qty = order.placed.action == "BUY" ? quantity : -quantity;
        for (auto& p : positions) {
            if (p.account == order.placed.account && p.symbol == order.placed.symbol) {
                const double old_qty = to_double(p.position);
                const double new_qty = old_qty + signed_qty;
                if (new_qty != 0 && (old_qty == 0 || (old_qty > 0) == (signed_qty > 0))) {
                    p.avg_cost = number_text((to_double(p.avg_cost) * old_qty + price * signed_qty) / new_qty);
                }
                p.position = number_text(new_qty);
                return;
            }
        }
        PositionSpec p;
        p.account = order.placed.account;
        p.con_id = con_id_of(order.placed.symbol);
        p.symbol = order.placed.symbol;
        p.position = number_text(signed_qty);
        p.avg_cost = number_text(price);
        positions.push_back(p);
    }

    void answer_cancel(Session& s, std::int64_t order_id) {
        CancelReaction reaction;
        std::optional<BookOrder> resting;
        {
            std::lock_guard lock(mutex);
            reaction = cancel_reaction;
            if (auto it = book.find(order_id); it != book.end()) {
                resting = it->second;
                if (reaction == CancelReaction::Auto || reaction == CancelReaction::Cancel) book.erase(it);
            }
        }
        if (reaction == CancelReaction::Auto) reaction = resting ? CancelReaction::Cancel : CancelReaction::NotFound;
        const std::string id = std::to_string(order_id);
        switch (reaction) {
        case CancelReaction::Silent: return;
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

    // Runs `fn` on every started session, on the io thread.
    void each_started(std::function<void(Session&)> fn) {
        asio::post(io, [this, fn = std::move(fn)] {
            for (auto& weak : sessions) {
                if (auto s = weak.lock(); s && s->stage == Session::Stage::Started) fn(*s);
            }
        });
    }

    Options options;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    std::thread thread;
    std::vector<std::weak_ptr<Session>> sessions;  // io thread only

    mutable std::mutex mutex;  // guards the script and the record
    std::condition_variable changed;
    std::vector<Received> received;
    std::vector<PlacedOrder> placed;
    std::vector<std::string> hellos;
    std::vector<int> client_ids;
    std::set<int> connected_client_ids;
    std::set<std::int64_t> active_pnl;
    int sessions_started = 0;
    int open_sessions = 0;

    std::vector<SummaryRow> summary_rows;
    bool summary_end = true;
    std::vector<PositionSpec> positions;
    bool positions_end = true;
    std::vector<OpenOrdersEntry> open_orders;
    bool open_orders_end = true;
    std::optional<PnlSpec> pnl_first;
    std::vector<SymbolSpec> symbol_samples;
    std::optional<std::pair<int, std::string>> symbol_error;
    bool symbols_silent = false;
    std::map<std::string, std::vector<ContractDetailsSpec>> details;
    bool details_silent = false;
    OrderReaction order_reaction = OrderReaction::Auto;
    std::string fill_price = "187.5";
    CancelReaction cancel_reaction = CancelReaction::Auto;
    std::map<int, std::pair<int, std::string>> failing;
    std::map<std::int64_t, BookOrder> book;
    std::int64_t next_perm_id = 1000000;
};

FakeTws::FakeTws(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
FakeTws::~FakeTws() = default;

std::uint16_t FakeTws::port() const { return impl_->port; }

std::uint16_t FakeTws::closed_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();  // closed when the acceptor goes
}

#define FAKE_SET(body)                          \
    do {                                        \
        std::lock_guard lock(impl_->mutex);     \
        body;                                   \
    } while (0)

void FakeTws::set_accounts(std::vector<std::string> accounts) { FAKE_SET(impl_->options.accounts = std::move(accounts)); }
void FakeTws::set_next_valid_id(std::int64_t id) { FAKE_SET(impl_->options.next_valid_id = id); }
void FakeTws::set_handshake(HandshakeMode mode) { FAKE_SET(impl_->options.handshake = mode); }
void FakeTws::set_account_summary(std::vector<SummaryRow> rows, bool send_end) {
    FAKE_SET(impl_->summary_rows = std::move(rows); impl_->summary_end = send_end);
}
void FakeTws::set_positions(std::vector<PositionSpec> rows, bool send_end) {
    FAKE_SET(impl_->positions = std::move(rows); impl_->positions_end = send_end);
}
void FakeTws::set_open_orders(std::vector<OpenOrdersEntry> entries, bool send_end) {
    FAKE_SET(impl_->open_orders = std::move(entries); impl_->open_orders_end = send_end);
}
void FakeTws::set_pnl(std::optional<PnlSpec> first_answer) { FAKE_SET(impl_->pnl_first = std::move(first_answer)); }
void FakeTws::set_symbol_samples(std::vector<SymbolSpec> samples) {
    FAKE_SET(impl_->symbol_samples = std::move(samples); impl_->symbol_error.reset());
}
void FakeTws::set_symbol_samples_error(int code, std::string text) {
    FAKE_SET(impl_->symbol_error = std::make_pair(code, std::move(text)));
}
void FakeTws::set_symbol_samples_silent(bool silent) { FAKE_SET(impl_->symbols_silent = silent); }
void FakeTws::set_contract_details(const std::string& symbol, std::vector<ContractDetailsSpec> details) {
    FAKE_SET(impl_->details[symbol] = std::move(details));
}
void FakeTws::set_contract_details_silent(bool silent) { FAKE_SET(impl_->details_silent = silent); }
void FakeTws::set_order_reaction(OrderReaction reaction, std::string fill_price) {
    FAKE_SET(impl_->order_reaction = reaction; impl_->fill_price = std::move(fill_price));
}
void FakeTws::set_cancel_reaction(CancelReaction reaction) { FAKE_SET(impl_->cancel_reaction = reaction); }
void FakeTws::fail_request(int message_id, int code, std::string text) {
    FAKE_SET(impl_->failing[message_id] = std::make_pair(code, std::move(text)));
}

#undef FAKE_SET

void FakeTws::push_open_order(const OpenOrderSpec& spec) { send_fields(messages::open_order(spec)); }
void FakeTws::push_order_status(const OrderStatusSpec& spec) { send_fields(messages::order_status(spec)); }
void FakeTws::push_execution(const ExecutionSpec& spec) { send_fields(messages::execution(spec)); }
void FakeTws::push_commission(const CommissionSpec& spec) { send_fields(messages::commission(spec)); }
void FakeTws::push_error(std::int64_t id, int code, const std::string& text, const std::string& json) {
    send_fields(messages::error(id, code, text, json));
}
void FakeTws::push_pnl(std::int64_t req_id, const PnlSpec& spec) { send_fields(messages::pnl(req_id, spec)); }
void FakeTws::push_pnl_all(const PnlSpec& spec) {
    impl_->each_started([spec](Impl::Session& s) {
        for (auto req : s.pnl_requests) s.send(messages::pnl(req, spec));
    });
}
void FakeTws::push_next_valid_id(std::int64_t id) { send_fields({"9", "1", std::to_string(id)}); }
void FakeTws::send_fields(const Fields& fields) {
    impl_->each_started([bytes = frame_fields(fields)](Impl::Session& s) { s.write(bytes); });
}
void FakeTws::send_bytes(std::string bytes) {
    impl_->each_started([bytes = std::move(bytes)](Impl::Session& s) { s.write(bytes); });
}
void FakeTws::close_sessions() {
    asio::post(impl_->io, [impl = impl_.get()] {
        for (auto& weak : impl->sessions) {
            if (auto s = weak.lock()) s->close_after_writes();
        }
    });
}

std::vector<Received> FakeTws::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

std::vector<Received> FakeTws::received_with_id(int message_id) const {
    std::vector<Received> out;
    for (auto& r : received()) {
        if (r.id() == message_id && r.fields.size() > 1) out.push_back(r);
    }
    return out;
}

std::vector<PlacedOrder> FakeTws::placed_orders() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->placed;
}
std::vector<std::string> FakeTws::hellos() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->hellos;
}
std::vector<int> FakeTws::client_ids() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->client_ids;
}
std::set<std::int64_t> FakeTws::active_pnl_requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->active_pnl;
}
int FakeTws::sessions_started() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sessions_started;
}
int FakeTws::open_sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open_sessions;
}

std::optional<Received> FakeTws::wait_for(int message_id, std::chrono::milliseconds timeout, std::size_t count) {
    std::unique_lock lock(impl_->mutex);
    std::optional<Received> found;
    impl_->changed.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (const auto& r : impl_->received) {
            if (r.id() == message_id && r.fields.size() > 1 && ++seen == count) {
                found = r;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<PlacedOrder> FakeTws::wait_for_placed_order(std::chrono::milliseconds timeout, std::size_t count) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->changed.wait_for(lock, timeout, [&] { return impl_->placed.size() >= count; })) return std::nullopt;
    return impl_->placed[count - 1];
}

bool FakeTws::wait_for_sessions_closed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->open_sessions == 0; });
}

}  // namespace tallomir::fake_tws
