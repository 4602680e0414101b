#pragma once
// A fake TWS / IB Gateway speaking the TWS API at server version 176 on 127.0.0.1, for tests and trials.
// Written from the wire protocol alone; it shares no code with our client.
//
// Usage in a test:
//   fake_tws::FakeTws fake;                          // listens on 127.0.0.1, ephemeral port
//   fake.set_accounts({"DU111", "DU222"});
//   fake.set_positions({{.account = "DU111", .con_id = 265598, .symbol = "AAPL", .position = "-10",
//                        .avg_cost = "150.5"}});
//   auto client = tws::Client::connect("127.0.0.1", fake.port(), 7, short_timings);
//   ...
//   auto placed = fake.wait_for_placed_order(1s);   // placeOrder decoded field by field
//   EXPECT_EQ(placed->action, "BUY");
//   fake.push_order_status({.order_id = 5, .status = "Filled", .filled = "100", .remaining = "0"});
//   auto msgs = fake.received();                    // every message received, as fields
//
// Every setter and push may be called from the test thread at any time; pushes go to every session that
// has finished its handshake. Numbers that the fake sends are given as text, so tests can send exactly
// what TWS sends ("0.0", "1.7976931348623157E308", "", "2147483647").
//
// Behaviour without scripting: 15, 9 and two farm notices after startApi; 326 and close for a client id
// already connected; nextValidId (9) never names an id already placed on any session or scripted open; summary, positions and open orders answered from the scripted lists then their end
// markers; placed orders answered per the OrderReaction (default: accepted and resting, LMT; MKT fills),
// except an order for a symbol without contract details, which is refused with error 200 for its order id
// and nothing more (AAPL, MSFT and TSLA have details until set_contract_details says otherwise);
// cancels of resting orders answered with PendingCancel, Cancelled and error 202, of unknown ids with 10147;
// reqExecutions answered with the day's executions that match its filter (execDetails with its request id,
// each followed by its commission report), then execDetailsEnd.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tallomir::fake_tws {

using Fields = std::vector<std::string>;

// One message the fake received, split into fields (the hello's version text is one field).
struct Received {
    int session = 0;  // 1, 2, ... in order of accepted connections
    Fields fields{};
    int id() const;  // first field as an integer; -1 when it is not one
};

// placeOrder decoded field by field (a simple order: 115 fields at 176).
struct PlacedOrder {
    Fields fields{};  // all fields as received
    std::int64_t order_id = 0;
    std::string symbol{};
    std::string sec_type{};
    std::string exchange{};
    std::string primary_exchange{};
    std::string currency{};
    std::string action{};
    std::string quantity{};
    std::string order_type{};
    std::string lmt_price{};
    std::string aux_price{};
    std::string tif{};
    std::string account{};
    std::string transmit{};
};

enum class HandshakeMode {
    Normal,
    NoAnswer,           // reads the hello, never answers
    CloseAfterAccept,   // closes the socket right after accepting
    CloseAfterHello,    // closes after reading the hello
    SilentAfterStartApi,  // answers the version, never sends 15 / 9
    ErrorThenClose,     // after startApi: sends error `handshake_error_code` (id -1) and closes
};

struct Options {
    int server_version = 176;
    std::string connection_time = "20250415 19:38:30 British Summer Time";
    std::vector<std::string> accounts{"DU1234567"};
    std::int64_t next_valid_id = 1;
    bool farm_notices = true;
    HandshakeMode handshake = HandshakeMode::Normal;
    int handshake_error_code = 326;
    std::string handshake_error_text =
        "Unable to connect as the client id is already in use. Retry with a unique client id.";
    std::uint16_t port = 0;  // 0 = ephemeral
};

struct SummaryRow {
    std::string account{};
    std::string tag{};
    std::string value{};
    std::string currency{};
};

struct PositionSpec {
    std::string account{};
    std::int64_t con_id = 0;
    std::string symbol{};
    std::string sec_type = "STK";
    std::string exchange = "NASDAQ";
    std::string currency = "USD";
    std::string position = "0";
    std::string avg_cost = "0.0";
};

// An openOrder message. Defaults give the 136-field message TWS sends for a plain stock order; the
// optional groups can be switched on to exercise a decoder.
struct OpenOrderSpec {
    std::int64_t order_id = 0;
    std::int64_t con_id = 265598;
    std::string symbol = "AAPL";
    std::string sec_type = "STK";
    std::string exchange = "SMART";
    std::string currency = "USD";
    std::string action = "BUY";
    std::string quantity = "100";
    std::string order_type = "LMT";
    std::string lmt_price = "0.0";
    std::string aux_price = "0.0";
    std::string tif = "DAY";
    std::string account = "DU1234567";
    int client_id = 0;
    std::int64_t perm_id = 600745656;
    std::string status = "PreSubmitted";
    std::string commission{};  // empty = unset
    std::string commission_currency{};
    // Optional groups (empty = absent), in message order.
    std::string delta_neutral_order_type = "None";  // "None" still adds the 8 delta-neutral fields
    std::vector<Fields> combo_legs{};                  // each 8 fields
    std::vector<std::string> order_combo_leg_prices{};
    std::vector<std::pair<std::string, std::string>> smart_combo_routing_params{};
    std::string scale_price_increment{};  // > 0 adds 7 scale fields
    std::string hedge_type{};             // non-empty adds hedgeParam
    bool delta_neutral_contract = false;
    std::string algo_strategy{};  // non-empty adds the algo params
    std::vector<std::pair<std::string, std::string>> algo_params{};
    std::vector<Fields> conditions{};  // each: type then its fields (see the protocol)
};

struct OrderStatusSpec {
    std::int64_t order_id = 0;
    std::string status = "Submitted";
    std::string filled = "0";
    std::string remaining = "100";
    std::string avg_fill_price = "0";
    std::int64_t perm_id = 600745656;
    int client_id = 0;
    std::string last_fill_price = "0";
    std::string why_held{};
};

struct ExecutionSpec {
    std::int64_t req_id = -1;
    std::int64_t order_id = 0;
    std::int64_t con_id = 265598;
    std::string symbol = "AAPL";
    std::string exec_id = "0000e0d5.67fe667b.01.01";
    std::string time = "20250415  19:38:31";
    std::string account = "DU1234567";
    std::string side = "BOT";
    std::string shares = "100";
    std::string price = "201.94";
    std::int64_t perm_id = 600745656;
    int client_id = 0;
};

struct CommissionSpec {
    std::string exec_id = "0000e0d5.67fe667b.01.01";
    std::string commission = "1.0";
    std::string currency = "USD";
    std::string realized_pnl = "1.7976931348623157E308";
    std::string yield = "1.7976931348623157E308";
};

// One item of the scripted open-orders answer; entries go out in list order before openOrderEnd. An entry
// with both sends the status first (use two entries for the other order).
struct OpenOrdersEntry {
    std::optional<OpenOrderSpec> open_order{};
    std::optional<OrderStatusSpec> status{};
};

struct PnlSpec {
    std::string daily = "0.0";
    std::string unrealized = "0.0";
    std::string realized = "0.0";
};

struct SymbolSpec {
    std::int64_t con_id = 0;
    std::string symbol{};
    std::string sec_type = "STK";
    std::string primary_exchange = "NASDAQ";
    std::string currency = "USD";
    std::vector<std::string> derivative_sec_types{};
    std::string description{};
    std::string issuer_id{};
};

struct ContractDetailsSpec {
    std::string symbol{};
    std::string sec_type = "STK";
    std::string exchange = "SMART";
    std::string currency = "USD";
    std::string local_symbol{};
    std::int64_t con_id = 0;
    std::string min_tick = "0.01";
    std::string multiplier{};
    std::string long_name{};
    std::string primary_exchange = "NASDAQ";
    std::string trading_hours = "20250324:0400-20250324:2000;20250325:0400-20250325:2000";
    std::string liquid_hours = "20250324:0930-20250324:1600";
    std::vector<std::pair<std::string, std::string>> sec_ids{{"ISIN", "US0378331005"}};
};

// What the fake does after a placeOrder.
enum class OrderReaction {
    Auto,      // MKT fills at once (full sequence with execDetails and commission); others rest (Submitted)
    Rest,      // openOrder + orderStatus Submitted, kept as an open order
    Fill,      // the full fill sequence at `fill_price`
    Reject,    // error 201 for the order id, then orderStatus Inactive
    RejectNoStatus,  // error 201 for the order id alone
    ReadOnly,  // error 321 for the order id, as TWS does with its API set to read-only
    NoticeThenAccept,  // the order notice (see set_order_notice) for the order id, then as Auto
    NoticeOnly,        // the order notice alone, then nothing
    Silent,    // nothing, not even the refusal of an unknown symbol
    Unreported,  // kept as an open order, as Rest, but not a word of it until asked for the open orders
    // Filled at once at `fill_price` (its execution is kept for the executions request and the position
    // moves), but not a word of it: only the open-orders and executions answers tell what became of it.
    FillUnreported,
};

// What the fake does after a cancelOrder.
enum class CancelReaction {
    Auto,            // resting order: PendingCancel, Cancelled, error 202; unknown id: 10147
    Cancel,          // always Cancelled status + 202
    NotFound,        // error 10147
    NotCancellable,  // error 10148
    Silent,          // nothing
    Unreported,      // a resting order is cancelled (it leaves the open orders), but not a word of it
};

// An execution of the day, as reqExecutions (7) reports it, with its commission report.
struct KeptExecution {
    ExecutionSpec execution{};
    CommissionSpec commission{};
};

class FakeTws {
public:
    explicit FakeTws(Options options = {});
    ~FakeTws();
    FakeTws(const FakeTws&) = delete;
    FakeTws& operator=(const FakeTws&) = delete;

    std::uint16_t port() const;
    // A loopback port on which nothing listens (bound, then closed), for "connection refused" tests.
    static std::uint16_t closed_port();

    // Scripting (effective for later requests).
    void set_accounts(std::vector<std::string> accounts);
    void set_next_valid_id(std::int64_t id);
    void set_handshake(HandshakeMode mode);
    void set_account_summary(std::vector<SummaryRow> rows, bool send_end = true);
    void set_positions(std::vector<PositionSpec> rows, bool send_end = true);
    void set_open_orders(std::vector<OpenOrdersEntry> entries, bool send_end = true);
    void set_pnl(std::optional<PnlSpec> first_answer);  // sent at once after reqPnL; nullopt = nothing
    void set_symbol_samples(std::vector<SymbolSpec> samples);          // for every pattern
    void set_symbol_samples_error(int code, std::string text);        // answer 81 with an error instead
    void set_symbol_samples_silent(bool silent);
    // An empty list leaves the symbol without a security definition: its orders are refused.
    void set_contract_details(const std::string& symbol, std::vector<ContractDetailsSpec> details);
    void set_contract_details_silent(bool silent);  // answer nothing at all
    void set_order_reaction(OrderReaction reaction, std::string fill_price = "187.5");
    // The notice of the Notice reactions: an error message with the order id about an order TWS keeps
    // (default 10349 "Order TIF was set to DAY based on order preset.").
    void set_order_notice(int code, std::string text);
    void set_cancel_reaction(CancelReaction reaction);
    // Error for a request: when a request with this message id arrives, answer error(code) for its request
    // id (or order id), or for id -1 when the request carries none (17, 61, 16 ...), instead of the answer.
    void fail_request(int message_id, int code, std::string text);
    void clear_failed_requests();
    // Requests with these message ids are recorded and never answered (a TWS that answers some requests
    // but not others). An empty set answers everything again.
    void set_unanswered_requests(std::set<int> message_ids);
    // The day's executions that reqExecutions (7) answers from, replacing those kept so far. Every fill of
    // the fake and every pushed execution with request id -1 is added to them.
    void set_executions(std::vector<KeptExecution> executions);
    // Ends a resting order without a word of it, as a TWS that reports nothing on its own does: cancelled
    // (it leaves the open orders) or filled at the fill price (it leaves them, its execution is kept and the
    // position moves). False when no such order rests.
    bool cancel_unreported(std::int64_t order_id);
    bool fill_unreported(std::int64_t order_id);
    // Black hole: every open session keeps its socket open but sends nothing more once it has sent
    // `after_bytes` further bytes (0: at once), and ignores what it receives - a network drop as the client
    // sees it.
    void black_hole(std::size_t after_bytes = 0);
    // The same for sessions accepted from now on, counted from their first byte; nothing = normal again.
    void black_hole_new_sessions(std::optional<std::size_t> after_bytes);

    // Pushes to every started session.
    void push_open_order(const OpenOrderSpec& spec);
    void push_order_status(const OrderStatusSpec& spec);
    void push_execution(const ExecutionSpec& spec);
    void push_commission(const CommissionSpec& spec);
    void push_error(std::int64_t id, int code, const std::string& text, const std::string& json = "");
    void push_pnl(std::int64_t req_id, const PnlSpec& spec);
    void push_pnl_all(const PnlSpec& spec);  // to every active P&L request
    void push_next_valid_id(std::int64_t id);
    void send_fields(const Fields& fields);   // one frame, as given
    void send_bytes(std::string bytes);        // raw bytes, unframed (for split / merged frames)
    void close_sessions();                     // closes every socket (the listener stays)

    // Record.
    std::vector<Received> received() const;
    std::vector<Received> received_with_id(int message_id) const;
    std::vector<PlacedOrder> placed_orders() const;
    std::vector<std::string> hellos() const;  // the version texts of the hellos, e.g. "v100..176"
    std::vector<int> client_ids() const;      // of startApi, in order
    std::set<std::int64_t> active_pnl_requests() const;
    int sessions_started() const;
    int open_sessions() const;

    // Waits (up to `timeout`) until a message with this id has been received `count` times in all.
    std::optional<Received> wait_for(int message_id, std::chrono::milliseconds timeout, std::size_t count = 1);
    std::optional<PlacedOrder> wait_for_placed_order(std::chrono::milliseconds timeout, std::size_t count = 1);
    bool wait_for_sessions_closed(std::chrono::milliseconds timeout);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tallomir::fake_tws
