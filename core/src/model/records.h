#pragma once
// The account records shared by both brokers, the state store, the commands, the page and the order log.
//
// Every field is optional (absent = the broker did not report it) except Account::id and PriceQuote::symbol.
// Field order is the declaration order of the JSON forms: keys when written, places when read by position.
//
// Reading: the readers take an already parsed JSON value and either return the whole record or throw
// CoreError::json(text), where text is the bare reader message ("invalid type: string \"x\", expected f64",
// "invalid length 28, expected fewer elements in array", "duplicate field `symbol` at line 1 column 30").
// CoreError::detail() gives that bare text to callers that wrap it in their own error. The value-kind
// readers and error texts behind them are public in model/json_read.h for the brokers' wire types.
//
// Writing: serialize_* append one compact JSON object (keys in declaration order, absent -> null, floats
// in shortest round-trip form with a fraction or exponent, non-finite -> null). They never throw.

#include "util/debug_text.h"
#include "util/json_buffer.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir {

struct OrderLeg {
    std::optional<std::string> instrument;          // instrument
    std::optional<std::string> position_effect;     // positionEffect ("OPENING" / "CLOSING")
    std::optional<double> price;                    // price (lenient number)
    std::optional<double> leg_ratio;                // legRatio (lenient number)
    std::optional<double> quantity;                 // quantity (lenient number)
    std::optional<double> filled_quantity;          // filledQuantity (lenient number)
    std::optional<double> remaining_quantity;       // remainingQuantity (lenient number)
    std::optional<double> average_price;            // averagePrice (lenient number)

    bool operator==(const OrderLeg&) const = default;
};

struct Order {
    std::optional<std::string> account;              // account
    std::optional<std::string> order_id;             // orderId (id text)
    std::optional<std::string> order_code;           // orderCode
    std::optional<std::int64_t> version;             // version
    std::optional<std::string> client_order_id;      // clientOrderId
    std::optional<std::string> action_code;          // actionCode
    std::optional<std::int64_t> leg_count;           // legCount
    std::optional<std::string> order_type;           // type
    std::optional<std::string> instrument;           // instrument
    std::optional<std::string> status;               // status
    std::optional<bool> final_status;                // finalStatus
    std::optional<std::string> side;                 // side
    std::optional<std::string> tif;                  // tif
    std::optional<std::vector<OrderLeg>> legs;       // legs
    std::optional<std::string> issue_time;           // issueTime
    std::optional<std::string> transaction_time;     // transactionTime
    std::optional<std::string> order_chain_id;       // orderChainId (id text)
    std::optional<double> quantity;                  // quantity (lenient number)
    std::optional<double> limit_price;               // limitPrice (lenient number)
    std::optional<double> average_price;             // averagePrice (lenient number)
    std::optional<double> filled_quantity;           // filledQuantity (lenient number)
    std::optional<double> remaining_quantity;        // remainingQuantity (lenient number)
    std::optional<std::string> time_in_force;        // timeInForce
    // The last four are read but never written.
    std::optional<nlohmann::json> instruments;       // instruments (any JSON, kept raw)
    std::optional<std::int64_t> created_time;        // createdTime (epoch ms)
    std::optional<std::int64_t> modified_time;       // modifiedTime (epoch ms)
    std::optional<std::int64_t> last_fill_time;      // lastFillTime (epoch ms)
    // The broker's word on the order, shown as the note of its row. Set by us, never read from a broker's
    // JSON, so the broker record keeps its field list; each written only when present, after timeInForce.
    // Why the broker refused the order: only ever on a REJECTED order.
    std::optional<std::string> reject_reason;        // rejectReason
    // A notice about an order the broker kept (working, filled, cancelled): never a refusal.
    std::optional<std::string> broker_notice;        // notice

    bool operator==(const Order&) const = default;
};

struct PositionKey {
    std::optional<std::string> instrument_id;        // instrumentId (id text)
    std::optional<std::string> position_code;        // positionCode

    bool operator==(const PositionKey&) const = default;
};

struct Position {
    std::optional<std::string> uid;                  // uid
    std::optional<std::string> account_id;           // accountId
    std::optional<PositionKey> position_key;         // positionKey
    std::optional<double> quantity;                  // quantity (signed; short is negative)
    std::optional<double> cost;                      // cost
    std::optional<double> cost_basis;                // costBasis
    std::optional<double> open_cost;                 // openCost
    std::optional<double> margin_rate;               // marginRate
    std::optional<std::int64_t> time;                // time (epoch ms)
    std::optional<std::int64_t> modified_time;       // modifiedTime (epoch ms)
    std::optional<std::string> user_login;           // userLogin
    std::optional<nlohmann::json> take_profit;       // takeProfit (any JSON, kept raw)
    std::optional<nlohmann::json> stop_loss;         // stopLoss (any JSON, kept raw)
    std::optional<std::string> symbol;               // symbol

    bool operator==(const Position&) const = default;
};

struct Instrument {
    std::optional<std::string> id;                   // id (id text)
    std::optional<std::string> symbol;               // symbol
    std::optional<std::string> description;          // description
    std::optional<std::string> instrument_type;      // type
    std::optional<std::string> subtype;              // subtype
    std::optional<std::string> currency;             // currency
    std::optional<std::int32_t> currency_precision;  // currencyPrecision
    std::optional<std::int32_t> precision;           // precision
    std::optional<double> pips_size;                 // pipsSize
    std::optional<double> quantity_increment;        // quantityIncrement
    std::optional<std::int32_t> quantity_precision;  // quantityPrecision
    std::optional<double> price_increment;           // priceIncrement
    std::optional<double> lot_size;                  // lotSize
    std::optional<double> multiplier;                // multiplier
    std::optional<bool> open;                        // open
    std::optional<std::string> trading_hours;        // tradingHours
    std::optional<std::map<std::string, std::string>> additional_fields;  // additionalFields

    bool operator==(const Instrument&) const = default;
};

struct AccountMetrics {
    std::optional<double> available_funds;           // availableFunds
    std::optional<double> open_pl;                   // openPl
    std::optional<double> equity;                    // equity
    std::optional<double> initial_margin;            // initialMargin
    std::optional<double> maintenance_margin;        // maintenanceMargin
    std::optional<double> net_liquidation;           // netLiquidation
    std::optional<double> cash_without_loan;         // cashWithoutLoan
    std::optional<double> stock_buying_power;        // stockBuyingPower
    std::optional<double> settled_funds;             // settledFunds
    std::optional<double> day_closed_pl;             // dayClosedPl
    std::optional<double> day_net_pl;                // dayNetPl
    std::optional<double> day_open_pl;               // dayOpenPl

    bool operator==(const AccountMetrics&) const = default;
};

// Written, never read as such.
struct Account {
    std::string id;                                           // id (always present)
    std::optional<std::string> account_code;                  // accountCode
    std::optional<bool> paper_money;                          // paperMoney
    std::optional<std::string> cash_type;                     // cashType
    std::optional<std::vector<std::string>> trade_asset_types;  // tradeAssetTypes
    std::optional<std::string> currency;                      // currency

    bool operator==(const Account&) const = default;
};

// Written, never read as such.
struct PriceQuote {
    std::string symbol;                              // symbol (always present)
    std::optional<double> bid;                       // bid
    std::optional<double> ask;                       // ask
    std::optional<double> last;                      // last
    std::optional<std::int64_t> timestamp;           // timestamp (epoch ms)

    bool operator==(const PriceQuote&) const = default;
};

// ---- Readers (throw CoreError::json with the bare reader text) ----

// The elements of a JSON array, each an object (by key) or an array (by position). Anything other than an
// array is "invalid type: ..., expected a sequence"; the first bad element fails the whole list.
std::vector<Order> read_order(const nlohmann::json& elements);
Position read_position(const nlohmann::json& value);
Instrument read_instrument(const nlohmann::json& value);
// Null gives absent.
std::optional<AccountMetrics> read_account_metrics(const nlohmann::json& value);
// The reader of Order::legs: null gives absent, an array one leg per element.
std::optional<std::vector<OrderLeg>> read_order_leg(const nlohmann::json& value);
// The reader of Position::position_key: null gives absent.
std::optional<PositionKey> read_position_key(const nlohmann::json& value);

// One Instrument read straight from JSON text: a key of the record given twice is
// "duplicate field `key`", and every reader error gets " at line L column C".
Instrument read_instrument_text(std::string_view text);

// The lenient readers: never fail.
std::optional<std::string> read_lenient_text(const nlohmann::json& value);
std::optional<double> read_lenient_number(const nlohmann::json& value);

// Key matchers: the field's place in declaration order, or nullopt to skip the key. Exact byte match.
std::optional<std::size_t> order_field(std::string_view key);
std::optional<std::size_t> order_leg_field(std::string_view key);
std::optional<std::size_t> position_field(std::string_view key);
std::optional<std::size_t> instrument_field(std::string_view key);
std::optional<std::size_t> position_key_field(std::string_view key);
std::optional<std::size_t> account_metrics_field(std::string_view key);

inline constexpr std::string_view order_expecting = "struct Order";
inline constexpr std::string_view order_leg_expecting = "struct OrderLeg";
inline constexpr std::string_view position_expecting = "struct Position";
inline constexpr std::string_view instrument_expecting = "struct Instrument";
inline constexpr std::string_view position_key_expecting = "struct PositionKey";
inline constexpr std::string_view account_metrics_expecting = "struct AccountMetrics";

// ---- Writers (append one compact JSON object to `out`; never throw) ----

void serialize_order(const Order& order, std::string& out);  // 23 keys (plus rejectReason, notice when set): instruments and the three times are left out
void serialize_order_leg(const OrderLeg& leg, std::string& out);
void serialize_position(const Position& position, std::string& out);
void serialize_position_key(const PositionKey& key, std::string& out);
void serialize_instrument(const Instrument& instrument, std::string& out);
void serialize_account_metrics(const AccountMetrics& metrics, std::string& out);
void serialize_account(const Account& account, std::string& out);
void serialize_price_quote(const PriceQuote& quote, std::string& out);

// The same writers into an open JsonBuffer (the snapshot writer's path).
void serialize_order(const Order& order, JsonBuffer& out);
void serialize_order_leg(const OrderLeg& leg, JsonBuffer& out);
void serialize_position(const Position& position, JsonBuffer& out);
void serialize_position_key(const PositionKey& key, JsonBuffer& out);
void serialize_instrument(const Instrument& instrument, JsonBuffer& out);
void serialize_account_metrics(const AccountMetrics& metrics, JsonBuffer& out);
void serialize_account(const Account& account, JsonBuffer& out);
void serialize_price_quote(const PriceQuote& quote, JsonBuffer& out);

// The same writers returning the text.
std::string serialize_order(const Order& order);
std::string serialize_position(const Position& position);
std::string serialize_instrument(const Instrument& instrument);
std::string serialize_account_metrics(const AccountMetrics& metrics);
std::string serialize_account(const Account& account);
std::string serialize_price_quote(const PriceQuote& quote);

// ---- Debug text (the "{:?}" form of diagnostic lines): `Order { account: Some("A1"), ... }` ----
// Works with the generic debug_text of util/debug_text.h, so optionals and lists of records print too.

std::string debug_text(const OrderLeg& leg);
std::string debug_text(const Order& order);
std::string debug_text(const PositionKey& key);
std::string debug_text(const Position& position);
std::string debug_text(const Instrument& instrument);
std::string debug_text(const AccountMetrics& metrics);
std::string debug_text(const Account& account);
std::string debug_text(const PriceQuote& quote);

}  // namespace tallomir
