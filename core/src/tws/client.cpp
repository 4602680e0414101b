/*
 * Client forwards every operation to one shared detail::Session, which holds the connection.
 * Overloads without a deadline pass deadline(), which is the time of the call plus
 * timings().request. connect builds and opens the session before wrapping it, so if open throws,
 * no Client is made. The destructor closes the session. The free functions sort TWS error codes
 * and order statuses for callers.
 */
#include "tws/client.h"

#include "tws/session.h"

#include <fmt/format.h>

#include <charconv>

namespace tallomir::tws {

std::shared_ptr<Client> Client::connect(const std::string& host, std::uint16_t port, std::int32_t client_id,
                                        const Timings& timings) {
    auto session = std::make_shared<detail::Session>(timings);
    session->open(host, port, client_id);
    // The constructor is private, so std::make_shared cannot reach it and the pointer is built
    // from new.
    return std::shared_ptr<Client>(new Client(std::move(session)));
}

std::shared_ptr<Client> Client::connect(std::string_view address, std::int32_t client_id, const Timings& timings) {
    // "host:port", or "[v6 address]:port".
    std::string_view host;
    std::string_view port_text;
    // Bracketed form: for "[::1]:4002", close is 4, giving host "::1" and port "4002". Without
    // "]:", both stay empty and the check below throws.
    if (!address.empty() && address.front() == '[') {
        const auto close = address.find("]:");
        if (close != std::string_view::npos) {
            host = address.substr(1, close - 1);
            port_text = address.substr(close + 2);
        }
    } else if (const auto colon = address.rfind(':'); colon != std::string_view::npos) {
        host = address.substr(0, colon);
        port_text = address.substr(colon + 1);
    }
    unsigned port = 0;
    // from_chars takes only digits, so a sign, a space or an empty port fails here with an error
    // code.
    const auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The port must be fully consumed and lie in 1..65535. "h:4002x" fails on the leftover, "h:0"
    // on zero and "h:70000" on the range, while a value too large for unsigned already fails in
    // from_chars.
    if (host.empty() || port_text.empty() || ec != std::errc() || ptr != port_text.data() + port_text.size() ||
        port == 0 || port > 65535) {
        throw TwsError(TwsError::Kind::Connect,
                       fmt::format("invalid address \"{}\" (expected host:port)", address));
    }
    // After the check, the value fits uint16_t unchanged.
    return connect(std::string(host), static_cast<std::uint16_t>(port), client_id, timings);
}

Client::Client(std::shared_ptr<detail::Session> session) : session_(std::move(session)) {}

Client::~Client() { session_->close(); }

int Client::server_version() const { return session_->server_version(); }
const std::string& Client::connection_time() const { return session_->connection_time(); }
std::int32_t Client::client_id() const { return session_->client_id(); }
std::vector<std::string> Client::accounts_at_connect() const { return session_->accounts(); }
const Timings& Client::timings() const { return session_->timings(); }
// With the default 30 s request timing, a call at time t gets t + 30 s. Each deadline-free
// overload below takes its own fresh deadline when called.
Deadline Client::deadline() const { return std::chrono::steady_clock::now() + session_->timings().request; }
bool Client::is_connected() const { return session_->connected(); }
std::optional<ConnectionEnd> Client::connection_end() const { return session_->connection_end(); }
void Client::close() { session_->close(); }
OrderId Client::next_order_id() { return session_->next_id(); }

std::vector<std::string> Client::managed_accounts() { return managed_accounts(deadline()); }
std::vector<std::string> Client::managed_accounts(Deadline d) { return session_->managed_accounts(d); }

std::int64_t Client::current_time() { return current_time(deadline()); }
std::int64_t Client::current_time(Deadline d) { return session_->current_time(d); }

Subscription<AccountSummaryItem> Client::account_summary(const std::string& group, const std::string& tags) {
    return account_summary(group, tags, deadline());
}
Subscription<AccountSummaryItem> Client::account_summary(const std::string& group, const std::string& tags,
                                                         Deadline slot_deadline) {
    return session_->account_summary(group, tags, slot_deadline);
}

Subscription<PositionRow> Client::positions() { return positions(deadline()); }
// asked is passed through untouched and may be null.
Subscription<PositionRow> Client::positions(Deadline slot_deadline, std::uint64_t* asked) {
    return session_->positions(slot_deadline, asked);
}

Subscription<OpenOrdersItem> Client::all_open_orders() { return all_open_orders(deadline()); }
Subscription<OpenOrdersItem> Client::all_open_orders(Deadline slot_deadline) {
    return session_->all_open_orders(slot_deadline);
}

std::vector<Execution> Client::executions(const ExecutionFilter& filter) { return executions(filter, deadline()); }
std::vector<Execution> Client::executions(const ExecutionFilter& filter, Deadline d) {
    return session_->executions(filter, d);
}

// Order updates, PnL and cancel replies are open-ended streams, so they take no deadline.
Subscription<OrderUpdate> Client::order_updates() { return session_->order_updates(); }

Subscription<PnL> Client::pnl(const std::string& account, const std::string& model_code) {
    return session_->pnl(account, model_code);
}

void Client::place_order(OrderId order_id, const Contract& contract, const Order& order) {
    session_->place_order(order_id, contract, order);
}
PlaceOutcome Client::place_order(OrderId order_id, const Contract& contract, const Order& order,
                                 Deadline first_word_deadline) {
    return session_->place_order(order_id, contract, order, first_word_deadline);
}

// Any code not listed, including ones TWS adds later, gives false and is treated as a notice about
// a live order.
bool refuses_order(std::int32_t code) {
    switch (code) {
    case 103:    // duplicate order id
    case 110:    // price does not conform to the minimum price variation
    case 200:    // no security definition
    case 201:    // order rejected - reason
    case 203:    // security not available or allowed for this account
    case 321:    // error validating the request (the API is read-only, for one)
    case 322:    // error processing the request
    case 10311:  // direct routing restricted by the precautionary settings
        return true;
    default:
        return false;
    }
}

// Exact, case-sensitive match: "Filled", "Submitted" and "cancelled" all give false.
bool ends_unfilled_order(std::string_view status) {
    return status == "Inactive" || status == "Cancelled" || status == "ApiCancelled";
}

// The order of the comparisons does not matter, and any other code gives false.
bool answers_cancel(std::int32_t code) {
    return code == 202 || code == 10147 || code == 10148 || code == 161 || code == 135;
}

Subscription<CancelReply> Client::cancel_order(OrderId order_id) { return session_->cancel_order(order_id); }

std::vector<ContractDescription> Client::matching_symbols(const std::string& pattern) {
    return matching_symbols(pattern, deadline());
}
std::vector<ContractDescription> Client::matching_symbols(const std::string& pattern, Deadline d) {
    return session_->matching_symbols(pattern, d);
}

std::vector<ContractDetails> Client::contract_details(const Contract& contract) {
    return contract_details(contract, deadline());
}
std::vector<ContractDetails> Client::contract_details(const Contract& contract, Deadline d) {
    return session_->contract_details(contract, d);
}

}  // namespace tallomir::tws
