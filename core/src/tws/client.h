#pragma once
// Our client of the TWS API (Interactive Brokers TWS / IB Gateway), server version 176 only.
//
// Usage:
//   tws::Timings timings;                       // real values; tests pass short ones
//   auto client = tws::Client::connect("127.0.0.1:4002", 2001, timings);   // throws TwsError
//   client->server_version();                   // 176
//   auto accounts = client->managed_accounts(); // request 17, blocking with the default deadline
//   auto summary = client->account_summary("All", "NetLiquidation,$LEDGER:ALL");
//   while (auto item = summary.next(client->deadline())) { ... AccountSummaryRow ... AccountSummaryEnd }
//   tws::OrderId id = client->next_order_id();
//   client->place_order(id, contract, order);   // returns at once; reports come on order_updates()
//   auto replies = client->cancel_order(id);    // statuses / notices of that order until it is final
//   client->close();                            // or release the last shared_ptr
//
// Errors: every operation that fails throws TwsError (tws/error.h); what() is a plain sentence for the
// caller to quote. Subscriptions do not throw: next()/try_next() give nothing once they have ended, and
// error() tells why when they ended by a failure (see tws/subscription.h).
//
// Threads: one reader thread per connection routes every message (by request id, by order id, to the
// single pending positions or open-orders request, to the order-update subscriptions, to a cancel's reply
// stream). Every public operation may be called from any thread at the same time. A lost connection ends
// every pending call and subscription with a ConnectionLost error and turns is_connected() false.

#include "tws/error.h"
#include "tws/subscription.h"
#include "tws/types.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::tws {

struct Timings {
    // TCP connect, for all resolved addresses together.
    std::chrono::milliseconds connect{std::chrono::seconds(10)};
    // From the TCP connection until the server version, managedAccounts (15) and nextValidId (9) have
    // arrived. TWS may first ask its user to accept the connection, hence the long default.
    std::chrono::milliseconds handshake{std::chrono::seconds(30)};
    // Default deadline of the blocking calls and of waiting for a serialised request's turn.
    std::chrono::milliseconds request{std::chrono::seconds(30)};
    // How long close() lets requests still queued (a cancel, for one) reach the socket before shutting it.
    std::chrono::milliseconds close_flush{std::chrono::seconds(1)};
    // A connection that has read nothing for keep_alive_idle sends reqCurrentTime (49); when nothing at
    // all arrives within keep_alive_answer after that, the connection counts as lost and is closed. A
    // network drop or a sleeping laptop leaves the socket open and silent; only this notices it.
    // Zero switches the probe off.
    std::chrono::milliseconds keep_alive_idle{std::chrono::seconds(5)};
    std::chrono::milliseconds keep_alive_answer{std::chrono::seconds(5)};
};

// Why a connection ended, once it has.
struct ConnectionEnd {
    enum class Cause {
        Closed,      // close() was called, or the client was released
        PeerClosed,  // TWS/Gateway closed the connection
        Silent,      // nothing arrived, not even the answer to the keep-alive request
        Failed,      // a socket or framing error
    };
    Cause cause = Cause::Failed;
    std::string text;  // the sentence every pending call and subscription ended with
};

// What TWS said about a placed order within the wait.
struct PlaceOutcome {
    enum class Kind {
        Accepted,  // a status of a live (or filled) order came first
        Refused,   // a refusal code, or a final status before any fill (`refusal` / `refusing_status` say which)
        NoWord,    // no status by the deadline (notices may have come); TWS may just be slow
    };
    Kind kind = Kind::NoWord;
    // Refused: the refusing notice; refused by a status: the last notice about the order, when one came.
    std::optional<Notice> refusal;
    // Refused by a status: that status ("Inactive", "Cancelled", "ApiCancelled"); empty otherwise.
    std::string refusing_status;
    // Notices about the order that refuse nothing ("Order TIF was set to DAY..."), in TWS's order.
    std::vector<Notice> notices;
};

// True for the error codes with which TWS refuses an order (201 "Order rejected", 203, 110, 321...).
// Every other message with an order id is a notice about an order TWS keeps; TWS adds new ones over time.
// A refusal under a code not listed here still ends in a final status, which refuses the order too.
bool refuses_order(std::int32_t code);

// True for a status after which an order that never filled will not work: TWS's word for a refused order
// when it comes before the order worked.
bool ends_unfilled_order(std::string_view status);

// True for the error codes that answer a cancel (202 cancelled, 10147 not found, 10148 and 161 not
// cancellable, 135 unknown id): the cancel's reply, not news about the order.
bool answers_cancel(std::int32_t code);

namespace detail {
class Session;
}

class Client {
public:
    // Connects, says hello (v100..176), checks the server version, sends startApi and waits until the
    // managed accounts and the next valid id have arrived. Throws TwsError (Connect, Handshake, Version,
    // Timeout) on failure. Every resolved address of `host` is tried in turn.
    static std::shared_ptr<Client> connect(const std::string& host, std::uint16_t port, std::int32_t client_id,
                                           const Timings& timings = {});
    // `address` is "host:port" ("[::1]:4002" for IPv6). A malformed address throws TwsError (Connect).
    static std::shared_ptr<Client> connect(std::string_view address, std::int32_t client_id,
                                           const Timings& timings = {});

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();  // closes the connection

    int server_version() const;
    const std::string& connection_time() const;  // TWS's "YYYYMMDD HH:MM:SS zone"
    std::int32_t client_id() const;
    // The accounts of the managedAccounts message received while connecting, in TWS's order.
    std::vector<std::string> accounts_at_connect() const;
    const Timings& timings() const;
    // now + timings().request
    Deadline deadline() const;

    bool is_connected() const;
    // Set before is_connected() turns false; none while the connection is up.
    std::optional<ConnectionEnd> connection_end() const;
    // Sends what is still queued (up to timings().close_flush), closes the socket and ends every pending
    // call and subscription. Idempotent.
    void close();

    // The next id of this connection's counter (seeded and raised by nextValidId; also hands out request
    // ids), taken in one atomic step. Never fails.
    OrderId next_order_id();

    // reqManagedAccts (17): the account ids in TWS's order, empty pieces dropped.
    std::vector<std::string> managed_accounts();
    std::vector<std::string> managed_accounts(Deadline deadline);

    // reqCurrentTime (49): TWS's clock in seconds since 1970. A cheap liveness probe.
    std::int64_t current_time();
    std::int64_t current_time(Deadline deadline);

    // reqAccountSummary (62) with a fresh request id. Yields rows, then one AccountSummaryEnd, then ends;
    // the client cancels the request (63) itself right after the end marker. One summary runs at a time
    // per connection: a second call waits for the first to end or be released (until `slot_deadline`,
    // then Timeout). An error message for the request id ends the subscription with a Server error.
    Subscription<AccountSummaryItem> account_summary(const std::string& group, const std::string& tags);
    Subscription<AccountSummaryItem> account_summary(const std::string& group, const std::string& tags,
                                                     Deadline slot_deadline);

    // reqPositions (61). Rows of every account, then the subscription ends (positionEnd, 62); the client
    // sends cancelPositions (64) itself afterwards. One positions request at a time per connection.
    // `asked`, when given, receives the request's number among every positions request of the program
    // (1, 2, ...), counted as they go to TWS: of two answers, the one with the lower number is the older.
    Subscription<PositionRow> positions();
    Subscription<PositionRow> positions(Deadline slot_deadline, std::uint64_t* asked = nullptr);

    // reqAllOpenOrders (16). OpenOrder and OrderStatus items in TWS's order until openOrderEnd (53), then the
    // subscription ends. While it is pending, every openOrder/orderStatus goes to it and to the order-update
    // subscriptions as well (TWS's answer and a fill landing meanwhile look alike on the wire). One
    // open-orders request at a time per connection.
    // (No Notice items come today: the request has no id that an error message could name.)
    // When an earlier request had not been answered to its end as this one went out (one given up at its
    // deadline), the answer ends with a MaybeEarlierAnswer item: what came may be that answer's rest.
    Subscription<OpenOrdersItem> all_open_orders();
    Subscription<OpenOrdersItem> all_open_orders(Deadline slot_deadline);

    // reqExecutions (7) with a fresh request id: the day's executions that match `filter`, in TWS's order
    // (execDetails with the request id until execDetailsEnd, 55). Their commission reports carry no request
    // id and go to the order updates like every other. An error message for the request id gives a Server
    // error; no end by the deadline gives Timeout; the connection ending first gives ConnectionLost.
    std::vector<Execution> executions(const ExecutionFilter& filter = {});
    std::vector<Execution> executions(const ExecutionFilter& filter, Deadline deadline);

    // Unsolicited order reports: OrderStatus, OpenOrder, Execution (request id -1), CommissionReport, and the
    // Notices whose id is no pending request (errors about orders, connection notices with id -1). Sends
    // nothing to TWS.
    // Several subscriptions may exist; each gets every report from its opening on.
    Subscription<OrderUpdate> order_updates();

    // reqPnL (92) with a fresh request id; updates until released (cancelPnL, 93) or the connection ends.
    Subscription<PnL> pnl(const std::string& account, const std::string& model_code = "");

    // placeOrder (3), the full field sequence at 176 for a simple order (no combo, algo, conditions...).
    // Returns once the request is handed to the socket; throws InvalidRequest for text outside printable
    // ASCII or a non-finite quantity, NotConnected when the connection is gone.
    void place_order(OrderId order_id, const Contract& contract, const Order& order);
    // The same, then waits until `first_word_deadline` for TWS's first status or refusal of that order id;
    // notices on the way are collected and the wait goes on. Throws as above, and ConnectionLost when the
    // connection ends while it waits (the order may have been placed).
    PlaceOutcome place_order(OrderId order_id, const Contract& contract, const Order& order,
                             Deadline first_word_deadline);

    // cancelOrder (4). The reply stream gives the OrderStatus items and Notices of that order id; it ends
    // after a Cancelled/ApiCancelled status, after error 202, 10147, 10148, 161 or 135 for that id, or when
    // the connection ends. Releasing it sends nothing.
    Subscription<CancelReply> cancel_order(OrderId order_id);

    // reqMatchingSymbols (81): the descriptions of the first symbolSamples answer, in TWS's order. An error
    // message for the request gives a Server error; no answer by the deadline gives Timeout; the connection
    // ending first gives ConnectionLost (callers that want "no answer = empty list" catch that kind).
    std::vector<ContractDescription> matching_symbols(const std::string& pattern);
    std::vector<ContractDescription> matching_symbols(const std::string& pattern, Deadline deadline);

    // reqContractDetails (9): every contractDetails until contractDetailsEnd (52), possibly none. Error 200
    // ("No security definition has been found for the request") and any other error for the request id give
    // a Server error.
    std::vector<ContractDetails> contract_details(const Contract& contract);
    std::vector<ContractDetails> contract_details(const Contract& contract, Deadline deadline);

private:
    explicit Client(std::shared_ptr<detail::Session> session);

    std::shared_ptr<detail::Session> session_;
};

}  // namespace tallomir::tws
