/*
 * Gives tests their handle on the fake gateway: setters change the scripted state under the Impl's
 * mutex, and pushes and socket controls are posted to the io thread, which writes them to the
 * sessions. Reads of the record copy it under the lock. The waits block on the `changed` condition
 * variable, which is notified whenever something is recorded or a session closes. Pushes reach
 * only sessions that have finished startApi, and only after the call has returned.
 */
#include "fake_server.h"

#include <charconv>

namespace tallomir::fake_tws {

int Received::id() const {
    if (fields.empty()) return -1;
    int value = -1;
    const auto& text = fields[0];
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only a first field that is an integer in full counts: "9" gives 9, while "9a" or a hello
    // text such as "v100..176" gives -1.
    return ec == std::errc() && ptr == text.data() + text.size() ? value : -1;
}

// Constructing the Impl binds the port and starts the io thread, so port() is valid as soon as
// this returns.
FakeTws::FakeTws(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
FakeTws::~FakeTws() = default;

std::uint16_t FakeTws::port() const { return impl_->port; }

std::uint16_t FakeTws::closed_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // The port was free when bound, and nothing listens on it once the acceptor is destroyed on
    // return.
    return acceptor.local_endpoint().port();  // closed when the acceptor goes
}

// Runs `body` under the Impl's mutex. do-while(0) makes the macro act as one statement that needs
// a semicolon. A top-level comma in `body` would split it into two macro arguments; commas inside
// parentheses are fine.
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
    // New samples also clear any scripted error. Setting an error does not clear the samples.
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
void FakeTws::set_order_notice(int code, std::string text) {
    FAKE_SET(impl_->order_notice = std::make_pair(code, std::move(text)));
}
void FakeTws::set_cancel_reaction(CancelReaction reaction) { FAKE_SET(impl_->cancel_reaction = reaction); }
void FakeTws::fail_request(int message_id, int code, std::string text) {
    FAKE_SET(impl_->failing[message_id] = std::make_pair(code, std::move(text)));
}

void FakeTws::clear_failed_requests() { FAKE_SET(impl_->failing.clear()); }
void FakeTws::set_unanswered_requests(std::set<int> message_ids) { FAKE_SET(impl_->unanswered = std::move(message_ids)); }

void FakeTws::push_open_order(const OpenOrderSpec& spec) { send_fields(messages::open_order(spec)); }
void FakeTws::push_order_status(const OrderStatusSpec& spec) { send_fields(messages::order_status(spec)); }
void FakeTws::push_execution(const ExecutionSpec& spec) {
    // TWS lists the fills it reports in its later answers to reqExecutions.
    if (spec.req_id == -1) {
        // The commission starts as defaults carrying only the exec id, so a later push_commission
        // with that id can find and fill it in.
        KeptExecution kept;
        kept.execution = spec;
        kept.commission.exec_id = spec.exec_id;
        FAKE_SET(impl_->executions.push_back(std::move(kept)));
    }
    send_fields(messages::execution(spec));
}
void FakeTws::push_commission(const CommissionSpec& spec) {
    // Every kept execution with this exec id is updated, not only the first. The commission report
    // is sent either way.
    FAKE_SET(for (auto& kept : impl_->executions) {
        if (kept.execution.exec_id == spec.exec_id) kept.commission = spec;
    });
    send_fields(messages::commission(spec));
}
#undef FAKE_SET

void FakeTws::push_error(std::int64_t id, int code, const std::string& text, const std::string& json) {
    send_fields(messages::error(id, code, text, json));
}
void FakeTws::push_pnl(std::int64_t req_id, const PnlSpec& spec) { send_fields(messages::pnl(req_id, spec)); }
void FakeTws::push_pnl_all(const PnlSpec& spec) {
    impl_->each_started([spec](Impl::Session& s) {
        // Each session sends to its own active P&L request ids, so sessions without any get
        // nothing.
        for (auto req : s.pnl_requests) s.send(messages::pnl(req, spec));
    });
}
void FakeTws::push_next_valid_id(std::int64_t id) { send_fields({"9", "1", std::to_string(id)}); }
void FakeTws::send_fields(const Fields& fields) {
    // The fields are framed once on the calling thread, and each started session writes its own
    // copy of the bytes.
    impl_->each_started([bytes = frame_fields(fields)](Impl::Session& s) { s.write(bytes); });
}
void FakeTws::send_bytes(std::string bytes) {
    impl_->each_started([bytes = std::move(bytes)](Impl::Session& s) { s.write(bytes); });
}
void FakeTws::black_hole_new_sessions(std::optional<std::size_t> after_bytes) {
    std::lock_guard lock(impl_->mutex);
    // Affects only sessions accepted later, whose budget is read in accept. Open sessions keep
    // theirs.
    impl_->black_hole_after = after_bytes;
}

void FakeTws::black_hole(std::size_t after_bytes) {
    asio::post(impl_->io, [impl = impl_.get(), after_bytes] {
        for (auto& weak : impl->sessions) {
            if (auto s = weak.lock()) {
                // A new budget replaces what was left for every live session, started or not. A
                // session already silent stays silent, because write checks `black_holed` first.
                s->send_budget = after_bytes;
                s->black_holed = s->black_holed || after_bytes == 0;
            }
        }
    });
}

void FakeTws::close_sessions() {
    asio::post(impl_->io, [impl = impl_.get()] {
        for (auto& weak : impl->sessions) {
            // Each session first drains its queued writes. The acceptor stays open, so clients can
            // connect again.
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
        // Messages with a single field, such as the hellos, are left out.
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
    // The predicate also runs before the first wait, so messages received earlier count. Each wake
    // rescans the whole record and takes the `count`-th match. A timeout gives nullopt.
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
    // `count` is 1-based: 1 returns the first order placed.
    return impl_->placed[count - 1];
}

bool FakeTws::wait_for_sessions_closed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    // True at once when no session is open, including before any connection has been made.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->open_sessions == 0; });
}

}  // namespace tallomir::fake_tws
