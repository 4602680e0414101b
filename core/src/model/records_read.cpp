/*
 * Holds the readers' field tables, one per readable record, and the public readers that run them
 * through record_fields::read or a list reader. Each table pairs a JSON key with a lambda that
 * stores the result of one value-kind reader into the matching member. A field's place in its
 * table is both its place in the array form and the index the key matchers return. Nested records
 * chain: Order's legs entry calls read_order_leg and Position's positionKey entry calls
 * read_position_key, so an inner error ends the whole outer read. The two lenient readers never
 * throw and back the id-text and lenient-number fields.
 */
#include "model/record_fields.h"
#include "model/records.h"
#include "util/float_format.h"
#include "util/json_writer.h"

namespace tallomir {

using Json = nlohmann::json;

// Turns a JSON value into text without failing. Null gives absent and a string is taken as is.
// Integers become decimal text, so orderId 12345 gives "12345", and floats go through
// json_float_text.
std::optional<std::string> read_lenient_text(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return std::nullopt;
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return json_float_text(value.get<double>());
    default: return json_text(value);  // true, false, arrays and objects as compact JSON
    }
}

// Any non-number, including a numeric string such as "1.5", gives absent rather than an error;
// integer and unsigned values come back converted to double.
std::optional<double> read_lenient_number(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

namespace record_fields {

namespace {

// Lists of nested records: null gives absent; an element that is no object or array fails the list.
template <typename R>
std::vector<R> read_list(const Json& value, std::span<const FieldSpec<R>> fields, std::string_view expecting) {
    // Only an array is accepted; any other value fails with the expected text "a sequence".
    if (!value.is_array()) throw invalid_type_error(value, "a sequence");
    std::vector<R> list;
    // One allocation for the whole list; if an element throws, the partly built vector is dropped
    // with the exception.
    list.reserve(value.size());
    // Each element is read by key or by position and carries the record's own expecting text; the
    // first throw ends the whole list.
    for (const auto& element : value) list.push_back(read<R>(element, fields, expecting));
    return list;
}

// Every price and quantity of a leg is lenient, so a leg with a non-number in one of them still
// reads, with that member absent.
const FieldSpec<OrderLeg> order_leg_fields[] = {
    {"instrument", [](OrderLeg& r, const Json& v) { r.instrument = read_text(v); }},
    {"positionEffect", [](OrderLeg& r, const Json& v) { r.position_effect = read_text(v); }},
    {"price", [](OrderLeg& r, const Json& v) { r.price = read_lenient_number(v); }},
    {"legRatio", [](OrderLeg& r, const Json& v) { r.leg_ratio = read_lenient_number(v); }},
    {"quantity", [](OrderLeg& r, const Json& v) { r.quantity = read_lenient_number(v); }},
    {"filledQuantity", [](OrderLeg& r, const Json& v) { r.filled_quantity = read_lenient_number(v); }},
    {"remainingQuantity", [](OrderLeg& r, const Json& v) { r.remaining_quantity = read_lenient_number(v); }},
    {"averagePrice", [](OrderLeg& r, const Json& v) { r.average_price = read_lenient_number(v); }},
};

// 27 keys: the 23 that serialize_order writes, then the four read-only ones. rejectReason and
// notice are not in the table, so a broker's JSON can never set them. A positional array longer
// than 27 fails, so 28 elements give "invalid length 28, expected fewer elements in array".
const FieldSpec<Order> order_fields[] = {
    {"account", [](Order& r, const Json& v) { r.account = read_text(v); }},
    {"orderId", [](Order& r, const Json& v) { r.order_id = read_lenient_text(v); }},
    {"orderCode", [](Order& r, const Json& v) { r.order_code = read_text(v); }},
    {"version", [](Order& r, const Json& v) { r.version = read_i64(v); }},
    {"clientOrderId", [](Order& r, const Json& v) { r.client_order_id = read_text(v); }},
    {"actionCode", [](Order& r, const Json& v) { r.action_code = read_text(v); }},
    {"legCount", [](Order& r, const Json& v) { r.leg_count = read_i64(v); }},
    {"type", [](Order& r, const Json& v) { r.order_type = read_text(v); }},
    {"instrument", [](Order& r, const Json& v) { r.instrument = read_text(v); }},
    {"status", [](Order& r, const Json& v) { r.status = read_text(v); }},
    {"finalStatus", [](Order& r, const Json& v) { r.final_status = read_bool(v); }},
    {"side", [](Order& r, const Json& v) { r.side = read_text(v); }},
    {"tif", [](Order& r, const Json& v) { r.tif = read_text(v); }},
    {"legs", [](Order& r, const Json& v) { r.legs = read_order_leg(v); }},
    {"issueTime", [](Order& r, const Json& v) { r.issue_time = read_text(v); }},
    {"transactionTime", [](Order& r, const Json& v) { r.transaction_time = read_text(v); }},
    {"orderChainId", [](Order& r, const Json& v) { r.order_chain_id = read_lenient_text(v); }},
    {"quantity", [](Order& r, const Json& v) { r.quantity = read_lenient_number(v); }},
    {"limitPrice", [](Order& r, const Json& v) { r.limit_price = read_lenient_number(v); }},
    {"averagePrice", [](Order& r, const Json& v) { r.average_price = read_lenient_number(v); }},
    {"filledQuantity", [](Order& r, const Json& v) { r.filled_quantity = read_lenient_number(v); }},
    {"remainingQuantity", [](Order& r, const Json& v) { r.remaining_quantity = read_lenient_number(v); }},
    {"timeInForce", [](Order& r, const Json& v) { r.time_in_force = read_text(v); }},
    {"instruments", [](Order& r, const Json& v) { r.instruments = read_any_json(v); }},
    {"createdTime", [](Order& r, const Json& v) { r.created_time = read_i64(v); }},
    {"modifiedTime", [](Order& r, const Json& v) { r.modified_time = read_i64(v); }},
    {"lastFillTime", [](Order& r, const Json& v) { r.last_fill_time = read_i64(v); }},
};

// instrumentId is lenient text, so a numeric id becomes its decimal text; positionCode goes
// through read_text.
const FieldSpec<PositionKey> position_key_fields[] = {
    {"instrumentId", [](PositionKey& r, const Json& v) { r.instrument_id = read_lenient_text(v); }},
    {"positionCode", [](PositionKey& r, const Json& v) { r.position_code = read_text(v); }},
};

// Unlike Order, these numbers use read_f64 rather than the lenient reader. positionKey nests a
// PositionKey through read_position_key, which turns null into absent.
const FieldSpec<Position> position_fields[] = {
    {"uid", [](Position& r, const Json& v) { r.uid = read_text(v); }},
    {"accountId", [](Position& r, const Json& v) { r.account_id = read_text(v); }},
    {"positionKey", [](Position& r, const Json& v) { r.position_key = read_position_key(v); }},
    {"quantity", [](Position& r, const Json& v) { r.quantity = read_f64(v); }},
    {"cost", [](Position& r, const Json& v) { r.cost = read_f64(v); }},
    {"costBasis", [](Position& r, const Json& v) { r.cost_basis = read_f64(v); }},
    {"openCost", [](Position& r, const Json& v) { r.open_cost = read_f64(v); }},
    {"marginRate", [](Position& r, const Json& v) { r.margin_rate = read_f64(v); }},
    {"time", [](Position& r, const Json& v) { r.time = read_i64(v); }},
    {"modifiedTime", [](Position& r, const Json& v) { r.modified_time = read_i64(v); }},
    {"userLogin", [](Position& r, const Json& v) { r.user_login = read_text(v); }},
    {"takeProfit", [](Position& r, const Json& v) { r.take_profit = read_any_json(v); }},
    {"stopLoss", [](Position& r, const Json& v) { r.stop_loss = read_any_json(v); }},
    {"symbol", [](Position& r, const Json& v) { r.symbol = read_text(v); }},
};

// Also the table behind read_instrument_text: its SAX reader marks each field's index here as
// seen, and that is what catches a repeated key. The key type fills instrument_type, and
// additionalFields goes through read_text_map.
const FieldSpec<Instrument> instrument_fields[] = {
    {"id", [](Instrument& r, const Json& v) { r.id = read_lenient_text(v); }},
    {"symbol", [](Instrument& r, const Json& v) { r.symbol = read_text(v); }},
    {"description", [](Instrument& r, const Json& v) { r.description = read_text(v); }},
    {"type", [](Instrument& r, const Json& v) { r.instrument_type = read_text(v); }},
    {"subtype", [](Instrument& r, const Json& v) { r.subtype = read_text(v); }},
    {"currency", [](Instrument& r, const Json& v) { r.currency = read_text(v); }},
    {"currencyPrecision", [](Instrument& r, const Json& v) { r.currency_precision = read_i32(v); }},
    {"precision", [](Instrument& r, const Json& v) { r.precision = read_i32(v); }},
    {"pipsSize", [](Instrument& r, const Json& v) { r.pips_size = read_f64(v); }},
    {"quantityIncrement", [](Instrument& r, const Json& v) { r.quantity_increment = read_f64(v); }},
    {"quantityPrecision", [](Instrument& r, const Json& v) { r.quantity_precision = read_i32(v); }},
    {"priceIncrement", [](Instrument& r, const Json& v) { r.price_increment = read_f64(v); }},
    {"lotSize", [](Instrument& r, const Json& v) { r.lot_size = read_f64(v); }},
    {"multiplier", [](Instrument& r, const Json& v) { r.multiplier = read_f64(v); }},
    {"open", [](Instrument& r, const Json& v) { r.open = read_bool(v); }},
    {"tradingHours", [](Instrument& r, const Json& v) { r.trading_hours = read_text(v); }},
    {"additionalFields", [](Instrument& r, const Json& v) { r.additional_fields = read_text_map(v); }},
};

// Twelve numeric fields, all read with read_f64, in the same order as the struct, which the array
// form depends on.
const FieldSpec<AccountMetrics> account_metrics_fields[] = {
    {"availableFunds", [](AccountMetrics& r, const Json& v) { r.available_funds = read_f64(v); }},
    {"openPl", [](AccountMetrics& r, const Json& v) { r.open_pl = read_f64(v); }},
    {"equity", [](AccountMetrics& r, const Json& v) { r.equity = read_f64(v); }},
    {"initialMargin", [](AccountMetrics& r, const Json& v) { r.initial_margin = read_f64(v); }},
    {"maintenanceMargin", [](AccountMetrics& r, const Json& v) { r.maintenance_margin = read_f64(v); }},
    {"netLiquidation", [](AccountMetrics& r, const Json& v) { r.net_liquidation = read_f64(v); }},
    {"cashWithoutLoan", [](AccountMetrics& r, const Json& v) { r.cash_without_loan = read_f64(v); }},
    {"stockBuyingPower", [](AccountMetrics& r, const Json& v) { r.stock_buying_power = read_f64(v); }},
    {"settledFunds", [](AccountMetrics& r, const Json& v) { r.settled_funds = read_f64(v); }},
    {"dayClosedPl", [](AccountMetrics& r, const Json& v) { r.day_closed_pl = read_f64(v); }},
    {"dayNetPl", [](AccountMetrics& r, const Json& v) { r.day_net_pl = read_f64(v); }},
    {"dayOpenPl", [](AccountMetrics& r, const Json& v) { r.day_open_pl = read_f64(v); }},
};

}  // namespace

// Each array converts to a span over all its entries, so size() is the field count that bounds the
// array form. The tables have static storage, so the spans stay valid for the whole run.
std::span<const FieldSpec<Order>> order() { return order_fields; }
std::span<const FieldSpec<OrderLeg>> order_leg() { return order_leg_fields; }
std::span<const FieldSpec<Position>> position() { return position_fields; }
std::span<const FieldSpec<PositionKey>> position_key() { return position_key_fields; }
std::span<const FieldSpec<Instrument>> instrument() { return instrument_fields; }
std::span<const FieldSpec<AccountMetrics>> account_metrics() { return account_metrics_fields; }

}  // namespace record_fields

// Reads the top-level list: the argument must be an array of orders, each written by key or by
// position.
std::vector<Order> read_order(const Json& elements) {
    return record_fields::read_list(elements, record_fields::order(), order_expecting);
}

// Null is neither an object nor an array here, so it fails with expected "struct Position"; only
// the optional readers below turn null into absent.
Position read_position(const Json& value) {
    return record_fields::read(value, record_fields::position(), position_expecting);
}

// Works on an already parsed value, where the parser has already left each key only once;
// read_instrument_text is the reader that reports a repeated key.
Instrument read_instrument(const Json& value) {
    return record_fields::read(value, record_fields::instrument(), instrument_expecting);
}

// The null check comes first because read would throw on null.
std::optional<AccountMetrics> read_account_metrics(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return record_fields::read(value, record_fields::account_metrics(), account_metrics_expecting);
}

// Backs Order::legs: null gives absent, and an empty array gives an empty list of legs.
std::optional<std::vector<OrderLeg>> read_order_leg(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return record_fields::read_list(value, record_fields::order_leg(), order_leg_expecting);
}

std::optional<PositionKey> read_position_key(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return record_fields::read(value, record_fields::position_key(), position_key_expecting);
}

// Each matcher is a linear scan in table order with an exact byte comparison, so a key in a
// different case, such as OrderId, gives nullopt and the readers skip it.
std::optional<std::size_t> order_field(std::string_view key) { return record_fields::match(record_fields::order(), key); }
std::optional<std::size_t> order_leg_field(std::string_view key) {
    return record_fields::match(record_fields::order_leg(), key);
}
std::optional<std::size_t> position_field(std::string_view key) {
    return record_fields::match(record_fields::position(), key);
}
std::optional<std::size_t> instrument_field(std::string_view key) {
    return record_fields::match(record_fields::instrument(), key);
}
std::optional<std::size_t> position_key_field(std::string_view key) {
    return record_fields::match(record_fields::position_key(), key);
}
std::optional<std::size_t> account_metrics_field(std::string_view key) {
    return record_fields::match(record_fields::account_metrics(), key);
}

}  // namespace tallomir
