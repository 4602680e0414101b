/*
 * Writes the model records as JSON objects through JsonFields, with one writer per record type
 * that sets down its fields under fixed camel-case keys in a fixed order. Nested records and lists
 * go under w.key(...), which yields the buffer for that key's value. Order legs and trade asset
 * types become arrays written by hand, and the position key and additional fields become nested
 * objects. An absent optional part becomes null, except rejectReason and notice, which are left
 * out. Each writer also has an overload that writes into a std::string, and most have one that
 * returns a new string, all through the two helpers in the anonymous namespace.
 */
#include "model/records.h"
#include "util/json_writer.h"

namespace tallomir {

// One leg as a flat object. Order's writer calls it once per leg, straight into the legs array
// buffer, so it must not write anything around the object itself.
void serialize_order_leg(const OrderLeg& leg, JsonBuffer& out) {
    JsonFields w(out);
    w.field("instrument", leg.instrument);
    w.field("positionEffect", leg.position_effect);
    w.field("price", leg.price);
    w.field("legRatio", leg.leg_ratio);
    w.field("quantity", leg.quantity);
    w.field("filledQuantity", leg.filled_quantity);
    w.field("remainingQuantity", leg.remaining_quantity);
    w.field("averagePrice", leg.average_price);
    // close() comes after the last field; any field added to the record belongs above it.
    w.close();
}

void serialize_order(const Order& order, JsonBuffer& out) {
    JsonFields w(out);
    w.field("account", order.account);
    w.field("orderId", order.order_id);
    w.field("orderCode", order.order_code);
    w.field("version", order.version);
    w.field("clientOrderId", order.client_order_id);
    w.field("actionCode", order.action_code);
    w.field("legCount", order.leg_count);
    w.field("type", order.order_type);
    w.field("instrument", order.instrument);
    w.field("status", order.status);
    w.field("finalStatus", order.final_status);
    w.field("side", order.side);
    w.field("tif", order.tif);
    // An absent legs list becomes "legs":null, while a present but empty one becomes "legs":[].
    // Readers can tell the two apart.
    if (order.legs) {
        // The array is written by hand into the key's value buffer. For two legs the output is [
        // {leg 0},{leg 1} ], with one comma before each element after the first.
        JsonBuffer& legs = w.key("legs");
        legs.put('[');
        for (std::size_t i = 0; i < order.legs->size(); ++i) {
            if (i > 0) legs.put(',');
            serialize_order_leg((*order.legs)[i], legs);
        }
        legs.put(']');
    } else {
        w.null_field("legs");
    }
    w.field("issueTime", order.issue_time);
    w.field("transactionTime", order.transaction_time);
    w.field("orderChainId", order.order_chain_id);
    w.field("quantity", order.quantity);
    w.field("limitPrice", order.limit_price);
    w.field("averagePrice", order.average_price);
    w.field("filledQuantity", order.filled_quantity);
    w.field("remainingQuantity", order.remaining_quantity);
    w.field("timeInForce", order.time_in_force);
    // Unlike legs, these two keys are omitted altogether when the member tests false, so a reader
    // must treat a missing key as unset.
    if (order.reject_reason) w.field("rejectReason", order.reject_reason);
    if (order.broker_notice) w.field("notice", order.broker_notice);
    // instruments, createdTime, modifiedTime and lastFillTime are read but never written.
    w.close();
}

void serialize_position_key(const PositionKey& key, JsonBuffer& out) {
    JsonFields w(out);
    w.field("instrumentId", key.instrument_id);
    w.field("positionCode", key.position_code);
    w.close();
}

void serialize_position(const Position& position, JsonBuffer& out) {
    JsonFields w(out);
    w.field("uid", position.uid);
    w.field("accountId", position.account_id);
    // The key's value buffer gets its own JsonFields inside serialize_position_key, giving a
    // nested object. Without a key, the output is "positionKey":null.
    if (position.position_key) serialize_position_key(*position.position_key, w.key("positionKey"));
    else w.null_field("positionKey");
    w.field("quantity", position.quantity);
    w.field("cost", position.cost);
    w.field("costBasis", position.cost_basis);
    w.field("openCost", position.open_cost);
    w.field("marginRate", position.margin_rate);
    w.field("time", position.time);
    w.field("modifiedTime", position.modified_time);
    w.field("userLogin", position.user_login);
    w.field("takeProfit", position.take_profit);
    w.field("stopLoss", position.stop_loss);
    w.field("symbol", position.symbol);
    w.close();
}

void serialize_instrument(const Instrument& instrument, JsonBuffer& out) {
    JsonFields w(out);
    w.field("id", instrument.id);
    w.field("symbol", instrument.symbol);
    w.field("description", instrument.description);
    w.field("type", instrument.instrument_type);
    w.field("subtype", instrument.subtype);
    w.field("currency", instrument.currency);
    w.field("currencyPrecision", instrument.currency_precision);
    w.field("precision", instrument.precision);
    w.field("pipsSize", instrument.pips_size);
    w.field("quantityIncrement", instrument.quantity_increment);
    w.field("quantityPrecision", instrument.quantity_precision);
    w.field("priceIncrement", instrument.price_increment);
    w.field("lotSize", instrument.lot_size);
    w.field("multiplier", instrument.multiplier);
    w.field("open", instrument.open);
    w.field("tradingHours", instrument.trading_hours);
    // An absent map gives null, and an empty one gives an object with no entries.
    if (instrument.additional_fields) {
        // A second JsonFields on the key's buffer builds the nested object. data_key takes the
        // entry's own name rather than a fixed key, and entries appear in the map's iteration
        // order.
        JsonFields fields(w.key("additionalFields"));
        for (const auto& [name, value] : *instrument.additional_fields) write_json_value(fields.data_key(name), value);
        // The nested object is closed before the outer writer goes on. The next call on w must not
        // come before it.
        fields.close();
    } else {
        w.null_field("additionalFields");
    }
    w.close();
}

void serialize_account_metrics(const AccountMetrics& metrics, JsonBuffer& out) {
    JsonFields w(out);
    w.field("availableFunds", metrics.available_funds);
    w.field("openPl", metrics.open_pl);
    w.field("equity", metrics.equity);
    w.field("initialMargin", metrics.initial_margin);
    w.field("maintenanceMargin", metrics.maintenance_margin);
    w.field("netLiquidation", metrics.net_liquidation);
    w.field("cashWithoutLoan", metrics.cash_without_loan);
    w.field("stockBuyingPower", metrics.stock_buying_power);
    w.field("settledFunds", metrics.settled_funds);
    w.field("dayClosedPl", metrics.day_closed_pl);
    w.field("dayNetPl", metrics.day_net_pl);
    w.field("dayOpenPl", metrics.day_open_pl);
    w.close();
}

void serialize_account(const Account& account, JsonBuffer& out) {
    JsonFields w(out);
    w.field("id", account.id);
    w.field("accountCode", account.account_code);
    w.field("paperMoney", account.paper_money);
    w.field("cashType", account.cash_type);
    if (account.trade_asset_types) {
        JsonBuffer& types = w.key("tradeAssetTypes");
        types.put('[');
        for (std::size_t i = 0; i < account.trade_asset_types->size(); ++i) {
            if (i > 0) types.put(',');
            // Each asset type is written as a JSON string, so ["STK","OPT"] for two entries, with
            // the same comma rule as the legs.
            write_json_string(types, (*account.trade_asset_types)[i]);
        }
        types.put(']');
    } else {
        w.null_field("tradeAssetTypes");
    }
    w.field("currency", account.currency);
    w.close();
}

void serialize_price_quote(const PriceQuote& quote, JsonBuffer& out) {
    JsonFields w(out);
    w.field("symbol", quote.symbol);
    w.field("bid", quote.bid);
    w.field("ask", quote.ask);
    w.field("last", quote.last);
    w.field("timestamp", quote.timestamp);
    w.close();
}

namespace {

// Runs one of the JsonBuffer writers above over a JsonBuffer built on the caller's string.
template <typename R>
void append_to(const R& record, std::string& out, void (*write)(const R&, JsonBuffer&)) {
    JsonBuffer buffer(out);
    write(record, buffer);
}

// Starts from an empty string, so the result holds just the one record.
template <typename R>
std::string to_text(const R& record, void (*write)(const R&, JsonBuffer&)) {
    std::string out;
    append_to(record, out, write);
    return out;
}

}  // namespace

// The explicit template argument fixes the function-pointer type, so the name picks the JsonBuffer
// overload of serialize_order rather than this string one. Every overload below relies on this.
void serialize_order(const Order& order, std::string& out) { append_to<Order>(order, out, serialize_order); }
void serialize_order_leg(const OrderLeg& leg, std::string& out) { append_to<OrderLeg>(leg, out, serialize_order_leg); }
void serialize_position(const Position& position, std::string& out) {
    append_to<Position>(position, out, serialize_position);
}
void serialize_position_key(const PositionKey& key, std::string& out) {
    append_to<PositionKey>(key, out, serialize_position_key);
}
void serialize_instrument(const Instrument& instrument, std::string& out) {
    append_to<Instrument>(instrument, out, serialize_instrument);
}
void serialize_account_metrics(const AccountMetrics& metrics, std::string& out) {
    append_to<AccountMetrics>(metrics, out, serialize_account_metrics);
}
void serialize_account(const Account& account, std::string& out) { append_to<Account>(account, out, serialize_account); }
void serialize_price_quote(const PriceQuote& quote, std::string& out) {
    append_to<PriceQuote>(quote, out, serialize_price_quote);
}

// Return-a-string forms, built on to_text, which writes into a fresh string.
std::string serialize_order(const Order& order) { return to_text<Order>(order, serialize_order); }
std::string serialize_position(const Position& position) { return to_text<Position>(position, serialize_position); }
std::string serialize_instrument(const Instrument& instrument) {
    return to_text<Instrument>(instrument, serialize_instrument);
}
std::string serialize_account_metrics(const AccountMetrics& metrics) {
    return to_text<AccountMetrics>(metrics, serialize_account_metrics);
}
std::string serialize_account(const Account& account) { return to_text<Account>(account, serialize_account); }
std::string serialize_price_quote(const PriceQuote& quote) { return to_text<PriceQuote>(quote, serialize_price_quote); }

}  // namespace tallomir
