#pragma once
// Plain records of the TWS API as our client sends and reads them (server version 176).
//
// Only the fields the system uses, or may reasonably want, are kept; the decoder still consumes every
// field of a message in order. Prices and amounts that TWS can leave unset are std::optional.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tallomir::tws {

using Deadline = std::chrono::steady_clock::time_point;

// Order ids and request ids come from one counter per connection. TWS ids fit 32 bits; we keep 64 so
// that nothing read from the wire is ever truncated.
using OrderId = std::int64_t;
using RequestId = std::int64_t;

// The only server version this client speaks.
inline constexpr int kServerVersion = 176;

struct Contract {
    std::int64_t con_id = 0;  // 0 = not given
    std::string symbol{};
    std::string sec_type{};  // "STK", "OPT", ...
    std::string last_trade_date_or_contract_month{};
    double strike = 0.0;
    std::string right{};
    std::string multiplier{};
    std::string exchange{};
    std::string primary_exchange{};
    std::string currency{};
    std::string local_symbol{};
    std::string trading_class{};
    std::string description{};  // symbol samples only
    std::string issuer_id{};    // symbol samples only
};

// An order as we send it (place_order) and as openOrder reports it.
struct Order {
    std::string action{};  // "BUY", "SELL" (openOrder may also say "SSHORT", "SLONG")
    double total_quantity = 0.0;
    std::string order_type{};  // "MKT", "LMT", "STP", "STP LMT", ...
    // Absent when unset; also absent for MKT and STP orders, for which TWS reports 0.0.
    std::optional<double> lmt_price{};
    std::optional<double> aux_price{};  // stop price of STP / STP LMT
    std::string tif{};                  // "DAY", "GTC", "IOC", ...
    std::string account{};
    bool transmit = true;
    // Reported by openOrder only; never sent.
    std::int32_t client_id = 0;
    std::int64_t perm_id = 0;
    OrderId parent_id = 0;
    std::string order_ref{};
    bool outside_rth = false;
};

struct OrderState {
    std::string status{};  // "PreSubmitted", "Submitted", "Filled", "Cancelled", ...
    std::optional<double> commission{};
    std::optional<double> min_commission{};
    std::optional<double> max_commission{};
    std::string commission_currency{};
    std::string warning_text{};
};

// openOrder (5).
struct OpenOrder {
    OrderId order_id = 0;
    Contract contract;
    Order order;
    OrderState state;
};

// orderStatus (3).
struct OrderStatus {
    OrderId order_id = 0;
    std::string status{};
    double filled = 0.0;
    double remaining = 0.0;
    double avg_fill_price = 0.0;
    std::int64_t perm_id = 0;
    OrderId parent_id = 0;
    double last_fill_price = 0.0;
    std::int32_t client_id = 0;
    std::string why_held{};
    double mkt_cap_price = 0.0;
};

// execDetails (11).
struct Execution {
    RequestId req_id = -1;  // -1 when unsolicited
    OrderId order_id = 0;
    Contract contract;
    std::string exec_id{};
    std::string time{};
    std::string account{};
    std::string exchange{};
    std::string side{};  // "BOT" or "SLD"
    double shares = 0.0;
    double price = 0.0;
    std::int64_t perm_id = 0;
    std::int32_t client_id = 0;
    std::int32_t liquidation = 0;
    double cum_qty = 0.0;
    double avg_price = 0.0;
    std::string order_ref{};
    std::string ev_rule{};
    std::optional<double> ev_multiplier{};
    std::string model_code{};
    std::int32_t last_liquidity = 0;
};

// The filter of reqExecutions (7). An empty text (and client id 0) filters nothing.
struct ExecutionFilter {
    std::int32_t client_id = 0;  // the API client that placed the order
    std::string account{};
    std::string time{};          // "yyyymmdd hh:mm:ss": executions from then on
    std::string symbol{};
    std::string sec_type{};
    std::string exchange{};
    std::string side{};          // "BUY" or "SELL"
};

// commissionReport (59).
struct CommissionReport {
    std::string exec_id{};
    std::optional<double> commission{};
    std::string currency{};
    std::optional<double> realized_pnl{};
    std::optional<double> yield{};
    std::optional<std::int64_t> yield_redemption_date{};
};

// An error message (4) of TWS: a true error or a pure notice. `id` is a request id, an order id or -1.
struct Notice {
    std::int64_t id = -1;
    std::int32_t code = 0;
    std::string message{};  // \uXXXX escapes already undone
    std::string advanced_order_reject_json{};
};

// position (61).
struct PositionRow {
    std::string account{};
    Contract contract;
    double position = 0.0;  // negative = short
    double avg_cost = 0.0;
};

// accountSummary (63) and its end marker (64).
struct AccountSummaryRow {
    std::string account{};
    std::string tag{};
    std::string value{};  // numeric text or a word such as "INDIVIDUAL"
    std::string currency{};
};
struct AccountSummaryEnd {};
using AccountSummaryItem = std::variant<AccountSummaryRow, AccountSummaryEnd>;

// pnl (94). A value TWS leaves unset (the largest double) is absent.
struct PnL {
    std::optional<double> daily{};
    std::optional<double> unrealized{};
    std::optional<double> realized{};
};

// One entry of symbolSamples (79); contract.description and contract.issuer_id are filled.
struct ContractDescription {
    Contract contract;
    std::vector<std::string> derivative_sec_types{};
};

// contractDetails (10).
struct ContractDetails {
    Contract contract;  // con_id, symbol, sec_type, currency, multiplier, exchange, primary_exchange, ...
    std::string market_name{};
    double min_tick = 0.0;
    std::string order_types{};
    std::string valid_exchanges{};
    std::string long_name{};  // \uXXXX escapes already undone
    std::string industry{};
    std::string category{};
    std::string subcategory{};
    std::string time_zone_id{};
    std::string trading_hours{};  // TWS's text as it stands; periods separated by ";"
    std::string liquid_hours{};
    std::vector<std::pair<std::string, std::string>> sec_id_list{};
    std::string stock_type{};
};

// The last item of an open-orders answer that may not be this request's own whole answer: an earlier request
// had not been answered to its end when this one went out, and as openOrderEnd names no request, what came
// may be the rest of that earlier answer.
struct MaybeEarlierAnswer {};

// Items of the streams.
using OpenOrdersItem = std::variant<OpenOrder, OrderStatus, Notice, MaybeEarlierAnswer>;
using OrderUpdate = std::variant<OrderStatus, OpenOrder, Execution, CommissionReport, Notice>;
using CancelReply = std::variant<OrderStatus, Notice>;

}  // namespace tallomir::tws
