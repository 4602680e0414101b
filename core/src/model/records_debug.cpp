/*
 * Builds the "{:?}" debug text of each record by passing every member, in declaration order, to a
 * DebugRecord named after the struct and returning finish(). Labels are the C++ member names
 * (order_type, instrument_type), not the JSON keys, so the text follows the struct rather than the
 * wire form. Nested records and lists print through the overloads here together with the generic
 * debug_text, so an Order's legs and a Position's position_key reuse the OrderLeg and PositionKey
 * forms. Unlike the writers, every member is listed, including the ones the JSON forms leave out.
 */
#include "model/records.h"

namespace tallomir {

// Eight members, in the same set and order as the OrderLeg struct; this overload runs for each
// element when an Order's legs print.
std::string debug_text(const OrderLeg& leg) {
    return DebugRecord("OrderLeg")
        .field("instrument", leg.instrument)
        .field("position_effect", leg.position_effect)
        .field("price", leg.price)
        .field("leg_ratio", leg.leg_ratio)
        .field("quantity", leg.quantity)
        .field("filled_quantity", leg.filled_quantity)
        .field("remaining_quantity", leg.remaining_quantity)
        .field("average_price", leg.average_price)
        .finish();
}

// All 29 members appear. That includes instruments, the three epoch-ms times and the two note
// fields, which serialize_order leaves out or writes only when set, so a debug line shows
// everything the record holds.
std::string debug_text(const Order& order) {
    return DebugRecord("Order")
        .field("account", order.account)
        .field("order_id", order.order_id)
        .field("order_code", order.order_code)
        .field("version", order.version)
        .field("client_order_id", order.client_order_id)
        .field("action_code", order.action_code)
        .field("leg_count", order.leg_count)
        .field("order_type", order.order_type)
        .field("instrument", order.instrument)
        .field("status", order.status)
        .field("final_status", order.final_status)
        .field("side", order.side)
        .field("tif", order.tif)
        .field("legs", order.legs)
        .field("issue_time", order.issue_time)
        .field("transaction_time", order.transaction_time)
        .field("order_chain_id", order.order_chain_id)
        .field("quantity", order.quantity)
        .field("limit_price", order.limit_price)
        .field("average_price", order.average_price)
        .field("filled_quantity", order.filled_quantity)
        .field("remaining_quantity", order.remaining_quantity)
        .field("time_in_force", order.time_in_force)
        .field("instruments", order.instruments)
        .field("created_time", order.created_time)
        .field("modified_time", order.modified_time)
        .field("last_fill_time", order.last_fill_time)
        .field("reject_reason", order.reject_reason)
        .field("broker_notice", order.broker_notice)
        .finish();
}

// Reached directly and also through Position's optional position_key.
std::string debug_text(const PositionKey& key) {
    return DebugRecord("PositionKey")
        .field("instrument_id", key.instrument_id)
        .field("position_code", key.position_code)
        .finish();
}

// Fourteen members; position_key prints through the PositionKey overload above, wrapped as an
// optional.
std::string debug_text(const Position& position) {
    return DebugRecord("Position")
        .field("uid", position.uid)
        .field("account_id", position.account_id)
        .field("position_key", position.position_key)
        .field("quantity", position.quantity)
        .field("cost", position.cost)
        .field("cost_basis", position.cost_basis)
        .field("open_cost", position.open_cost)
        .field("margin_rate", position.margin_rate)
        .field("time", position.time)
        .field("modified_time", position.modified_time)
        .field("user_login", position.user_login)
        .field("take_profit", position.take_profit)
        .field("stop_loss", position.stop_loss)
        .field("symbol", position.symbol)
        .finish();
}

// Seventeen members; instrument_type is the member filled from the JSON key type, and
// additional_fields is an optional map of text to text.
std::string debug_text(const Instrument& instrument) {
    return DebugRecord("Instrument")
        .field("id", instrument.id)
        .field("symbol", instrument.symbol)
        .field("description", instrument.description)
        .field("instrument_type", instrument.instrument_type)
        .field("subtype", instrument.subtype)
        .field("currency", instrument.currency)
        .field("currency_precision", instrument.currency_precision)
        .field("precision", instrument.precision)
        .field("pips_size", instrument.pips_size)
        .field("quantity_increment", instrument.quantity_increment)
        .field("quantity_precision", instrument.quantity_precision)
        .field("price_increment", instrument.price_increment)
        .field("lot_size", instrument.lot_size)
        .field("multiplier", instrument.multiplier)
        .field("open", instrument.open)
        .field("trading_hours", instrument.trading_hours)
        .field("additional_fields", instrument.additional_fields)
        .finish();
}

// Twelve members, all optional doubles, in the same order as the account_metrics field table.
std::string debug_text(const AccountMetrics& metrics) {
    return DebugRecord("AccountMetrics")
        .field("available_funds", metrics.available_funds)
        .field("open_pl", metrics.open_pl)
        .field("equity", metrics.equity)
        .field("initial_margin", metrics.initial_margin)
        .field("maintenance_margin", metrics.maintenance_margin)
        .field("net_liquidation", metrics.net_liquidation)
        .field("cash_without_loan", metrics.cash_without_loan)
        .field("stock_buying_power", metrics.stock_buying_power)
        .field("settled_funds", metrics.settled_funds)
        .field("day_closed_pl", metrics.day_closed_pl)
        .field("day_net_pl", metrics.day_net_pl)
        .field("day_open_pl", metrics.day_open_pl)
        .finish();
}

// id is a plain string rather than an optional because an Account always has one; the other five
// members are optional.
std::string debug_text(const Account& account) {
    return DebugRecord("Account")
        .field("id", account.id)
        .field("account_code", account.account_code)
        .field("paper_money", account.paper_money)
        .field("cash_type", account.cash_type)
        .field("trade_asset_types", account.trade_asset_types)
        .field("currency", account.currency)
        .finish();
}

// symbol is a plain string, like Account::id; the three prices and the epoch-ms timestamp are
// optional.
std::string debug_text(const PriceQuote& quote) {
    return DebugRecord("PriceQuote")
        .field("symbol", quote.symbol)
        .field("bid", quote.bid)
        .field("ask", quote.ask)
        .field("last", quote.last)
        .field("timestamp", quote.timestamp)
        .finish();
}

}  // namespace tallomir
