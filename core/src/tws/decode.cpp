/*
 * Turns the fields of one server message, already split and positioned after the message id, into
 * the typed structures of tws/types.h, reading strictly in wire order through FieldReader. Fixed
 * fields are read one by one. Trailing optional fields are read only while the reader still holds
 * fields, and position uses the version number the message itself carries. Variable groups are
 * sized by counts that checked_count bounds before they are multiplied into skips or used to
 * reserve memory. One helper reads the contract block for openOrder and execDetails, while
 * position, contractDetails and symbolSamples keep their own field orders.
 */
#include "tws/decode.h"

#include <fmt/format.h>

namespace tallomir::tws::decode {

using wire::DecodeError;
using wire::FieldReader;

namespace {

// Turns a count read from the wire into a size, rejecting negatives and anything above 10000 with
// a DecodeError that names the group. A corrupt count therefore cannot drive a huge skip or
// reservation; -1 for combo legs gives "bad combo leg count -1".
std::size_t checked_count(std::int64_t count, const char* what) {
    if (count < 0 || count > 10000) throw DecodeError(fmt::format("bad {} count {}", what, count));
    return static_cast<std::size_t>(count);
}

// The contract block that openOrder and execDetails share: conId through tradingClass.
void read_contract(FieldReader& r, Contract& c) {
    // Reads conId and then ten more fields in wire order; primaryExchange is not part of this
    // block, unlike the encoder's contract block.
    c.con_id = r.read_int();
    c.symbol = r.read_str();
    c.sec_type = r.read_str();
    c.last_trade_date_or_contract_month = r.read_str();
    c.strike = r.read_double();
    c.right = r.read_str();
    c.multiplier = r.read_str();
    c.exchange = r.read_str();
    c.currency = r.read_str();
    c.local_symbol = r.read_str();
    c.trading_class = r.read_str();
}

}  // namespace

// openOrder is a straight sequence with ten optional groups; a fixed index table would break on the first
// combo, algo or conditional order entered in TWS. We stop after the order state's warning text: nothing
// after it is read by the system.
OpenOrder open_order(FieldReader& r) {
    OpenOrder out;
    out.order_id = r.read_int();
    Contract& c = out.contract;
    read_contract(r, c);

    Order& o = out.order;
    o.action = r.read_str();
    o.total_quantity = r.read_decimal();
    o.order_type = r.read_str();
    // read_double_max gives a value that can be empty, which is why the limit price can be reset
    // just below and the scale increment is tested before use.
    o.lmt_price = r.read_double_max();
    o.aux_price = r.read_double_max();
    // TWS reports 0.0 as the limit price of orders that have none.
    if (o.order_type == "MKT" || o.order_type == "STP") o.lmt_price.reset();
    o.tif = r.read_str();
    r.skip();  // ocaGroup
    o.account = r.read_str();
    r.skip(2);  // openClose, origin
    o.order_ref = r.read_str();
    o.client_id = static_cast<std::int32_t>(r.read_int());
    o.perm_id = r.read_int();
    o.outside_rth = r.read_bool();
    // Each skip count must match the field names beside it exactly. One field too few or too many
    // shifts every later read, and the error surfaces only as wrong values further on or as a
    // DecodeError at a type mismatch.
    r.skip(2);   // hidden, discretionaryAmt
    r.skip(2);   // goodAfterTime, sharesAllocation
    r.skip(4);   // faGroup, faMethod, faPercentage, faProfile
    r.skip(3);   // modelCode, goodTillDate, rule80A
    r.skip(2);   // percentOffset, settlingFirm
    r.skip(4);   // shortSaleSlot, designatedLocation, exemptCode, auctionStrategy
    r.skip(5);   // startingPrice, stockRefPrice, delta, stockRangeLower, stockRangeUpper
    r.skip(5);   // displaySize, blockOrder, sweepToFill, allOrNone, minQty
    r.skip(4);   // ocaType, eTradeOnly, firmQuoteOnly, nbboPriceCap
    o.parent_id = r.read_int();
    r.skip(3);  // triggerMethod, volatility, volatilityType
    // The type is kept only to decide whether group A follows; its aux price field is always
    // present.
    const std::string delta_neutral_order_type = r.read_str();
    r.skip();  // deltaNeutralAuxPrice
    // Group A: any non-empty text, "None" included.
    if (!delta_neutral_order_type.empty()) r.skip(8);
    r.skip(6);  // continuousUpdate, referencePriceType, trailStopPrice, trailingPercent, basisPoints, basisPointsType
    r.skip();   // comboLegsDescrip
    // Each count is read first and its whole group skipped in one call. Two combo legs mean 16
    // fields for B, C takes one field per order combo leg, and D holds tag/value pairs, so three
    // smart params skip 6.
    r.skip(8 * checked_count(r.read_int(), "combo leg"));        // group B
    r.skip(checked_count(r.read_int(), "order combo leg"));      // group C
    r.skip(2 * checked_count(r.read_int(), "smart combo param")); // group D
    r.skip(2);  // scaleInitLevelSize, scaleSubsLevelSize
    const auto scale_price_increment = r.read_double_max();
    // Group E is on the wire only when the increment is set and positive; an empty or zero
    // increment leaves its seven fields out.
    if (scale_price_increment && *scale_price_increment > 0) r.skip(7);  // group E
    // The hedge type itself is read and dropped; a non-empty one means its parameter field
    // follows.
    if (!r.read_str().empty()) r.skip();                                 // group F: hedgeType, hedgeParam
    r.skip(4);  // optOutSmartRouting, clearingAccount, clearingIntent, notHeld
    if (r.read_bool()) r.skip(3);  // group G: delta-neutral contract
    // An algo strategy name brings a count of tag/value pairs: 3 params skip 6 fields.
    if (!r.read_str().empty()) {   // group H: algo strategy and its parameters
        r.skip(2 * checked_count(r.read_int(), "algo param"));
    }
    r.skip(2);  // solicited, whatIf

    OrderState& s = out.state;
    // The order state starts here, so every skip above must be right for status to land on the
    // status field.
    s.status = r.read_str();
    r.skip(9);  // margin texts before / change / after
    s.commission = r.read_double_max();
    s.min_commission = r.read_double_max();
    s.max_commission = r.read_double_max();
    s.commission_currency = r.read_str();
    s.warning_text = r.read_str();
    return out;
}

OrderStatus order_status(FieldReader& r) {
    OrderStatus s;
    s.order_id = r.read_int();
    s.status = r.read_str();
    s.filled = r.read_decimal();
    s.remaining = r.read_decimal();
    s.avg_fill_price = r.read_double();
    s.perm_id = r.read_int();
    s.parent_id = r.read_int();
    s.last_fill_price = r.read_double();
    s.client_id = static_cast<std::int32_t>(r.read_int());
    s.why_held = r.read_str();
    // mkt_cap_price is a trailing field read only if the message still has one; otherwise it keeps
    // its default.
    if (r.remaining() > 0) s.mkt_cap_price = r.read_double();
    return s;
}

Execution execution(FieldReader& r) {
    Execution e;
    // req_id is -1 for executions TWS reports on its own; Session::dispatch uses that to tell them
    // from answers to a request.
    e.req_id = r.read_int();
    e.order_id = r.read_int();
    Contract& c = e.contract;
    read_contract(r, c);
    e.exec_id = r.read_str();
    e.time = r.read_str();
    e.account = r.read_str();
    e.exchange = r.read_str();
    e.side = r.read_str();
    e.shares = r.read_decimal();
    e.price = r.read_double();
    e.perm_id = r.read_int();
    e.client_id = static_cast<std::int32_t>(r.read_int());
    e.liquidation = static_cast<std::int32_t>(r.read_int());
    e.cum_qty = r.read_decimal();
    e.avg_price = r.read_double();
    e.order_ref = r.read_str();
    e.ev_rule = r.read_str();
    e.ev_multiplier = r.read_double_max();
    e.model_code = r.read_str();
    e.last_liquidity = static_cast<std::int32_t>(r.read_int());
    return e;
}

CommissionReport commission_report(FieldReader& r) {
    CommissionReport c;
    r.skip();  // version
    c.exec_id = r.read_str();
    c.commission = r.read_double_max();
    c.currency = r.read_str();
    c.realized_pnl = r.read_double_max();
    c.yield = r.read_double_max();
    // The redemption date is optional at the end of the message and is read only when a field is
    // left.
    if (r.remaining() > 0) c.yield_redemption_date = r.read_int_max();
    return c;
}

Notice notice(FieldReader& r) {
    Notice n;
    r.skip();  // version
    n.id = r.read_int();
    n.code = static_cast<std::int32_t>(r.read_int());
    // Escaped characters in the text are turned back before it is stored; the reject JSON that may
    // follow gets the same treatment.
    n.message = wire::undo_unicode_escapes(r.read_str());
    if (r.remaining() > 0) n.advanced_order_reject_json = wire::undo_unicode_escapes(r.read_str());
    return n;
}

PositionRow position(FieldReader& r) {
    PositionRow p;
    // Unlike the other version fields, this one is kept because it decides which fields are
    // present. Version 1 has neither trading class nor average cost, 2 adds the trading class, and
    // 3 and above also the average cost.
    const std::int64_t version = r.read_int();
    p.account = r.read_str();
    Contract& c = p.contract;
    // The contract block here ends without tradingClass unless version is 2 or more, so
    // read_contract cannot be used.
    c.con_id = r.read_int();
    c.symbol = r.read_str();
    c.sec_type = r.read_str();
    c.last_trade_date_or_contract_month = r.read_str();
    c.strike = r.read_double();
    c.right = r.read_str();
    c.multiplier = r.read_str();
    c.exchange = r.read_str();
    c.currency = r.read_str();
    c.local_symbol = r.read_str();
    if (version >= 2) c.trading_class = r.read_str();
    p.position = r.read_decimal();
    if (version >= 3) p.avg_cost = r.read_double();
    return p;
}

std::pair<RequestId, AccountSummaryRow> account_summary_row(FieldReader& r) {
    r.skip();  // version
    const RequestId id = r.read_int();
    AccountSummaryRow row;
    row.account = r.read_str();
    row.tag = r.read_str();
    row.value = r.read_str();
    row.currency = r.read_str();
    return {id, row};
}

std::pair<RequestId, PnL> pnl(FieldReader& r) {
    const RequestId id = r.read_int();
    PnL p;
    p.daily = r.read_double_max();
    // Unrealized and realized values are trailing and optional; a message with only the daily
    // value leaves both at their defaults.
    if (r.remaining() > 0) p.unrealized = r.read_double_max();
    if (r.remaining() > 0) p.realized = r.read_double_max();
    return {id, p};
}

std::pair<RequestId, std::vector<ContractDescription>> symbol_samples(FieldReader& r) {
    const RequestId id = r.read_int();
    // The count is checked before reserving, so a bad count throws instead of allocating.
    const std::size_t count = checked_count(r.read_int(), "symbol sample");
    std::vector<ContractDescription> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        ContractDescription d;
        d.contract.con_id = r.read_int();
        d.contract.symbol = r.read_str();
        d.contract.sec_type = r.read_str();
        d.contract.primary_exchange = r.read_str();
        d.contract.currency = r.read_str();
        // Each sample carries its own count of derivative security types, checked separately and
        // read between the currency and the description.
        const std::size_t derivatives = checked_count(r.read_int(), "derivative type");
        for (std::size_t k = 0; k < derivatives; ++k) d.derivative_sec_types.push_back(r.read_str());
        d.contract.description = r.read_str();
        d.contract.issuer_id = r.read_str();
        out.push_back(std::move(d));
    }
    return {id, std::move(out)};
}

std::pair<RequestId, ContractDetails> contract_details(FieldReader& r) {
    const RequestId id = r.read_int();
    ContractDetails d;
    Contract& c = d.contract;
    // This message has its own order: symbol comes first, market name sits between local symbol
    // and trading class, and conId follows tradingClass. read_contract does not fit it.
    c.symbol = r.read_str();
    c.sec_type = r.read_str();
    c.last_trade_date_or_contract_month = r.read_str();
    c.strike = r.read_double();
    c.right = r.read_str();
    c.exchange = r.read_str();
    c.currency = r.read_str();
    c.local_symbol = r.read_str();
    d.market_name = r.read_str();
    c.trading_class = r.read_str();
    c.con_id = r.read_int();
    d.min_tick = r.read_double();
    c.multiplier = r.read_str();
    d.order_types = r.read_str();
    d.valid_exchanges = r.read_str();
    r.skip(2);  // priceMagnifier, underConId
    d.long_name = wire::undo_unicode_escapes(r.read_str());
    c.primary_exchange = r.read_str();
    r.skip();  // contractMonth
    d.industry = r.read_str();
    d.category = r.read_str();
    d.subcategory = r.read_str();
    d.time_zone_id = r.read_str();
    d.trading_hours = r.read_str();
    d.liquid_hours = r.read_str();
    r.skip(2);  // evRule, evMultiplier
    const std::size_t sec_ids = checked_count(r.read_int(), "secId");
    for (std::size_t i = 0; i < sec_ids; ++i) {
        // The tag is read in its own statement because the evaluation order of function arguments
        // is unspecified; inside emplace_back the value could be read before the tag.
        std::string tag = r.read_str();
        d.sec_id_list.emplace_back(std::move(tag), r.read_str());
    }
    r.skip(5);  // aggGroup, underSymbol, underSecType, marketRuleIds, realExpirationDate
    d.stock_type = r.read_str();
    return {id, std::move(d)};
}

std::vector<std::string> managed_accounts(FieldReader& r) {
    r.skip();  // version
    const std::string text = r.read_str();
    std::vector<std::string> out;
    std::size_t begin = 0;
    // begin reaches text.size() + 1 after the last piece, which stops the loop; when no comma is
    // left, the rest of the text is the last piece. For "A,,B", A is taken from 0 to 1, the empty
    // piece at 2 is skipped, and B runs from 3 to the end.
    while (begin <= text.size()) {
        std::size_t comma = text.find(',', begin);
        if (comma == std::string::npos) comma = text.size();
        if (comma > begin) out.push_back(text.substr(begin, comma - begin));
        begin = comma + 1;
    }
    return out;
}

std::int64_t next_valid_id(FieldReader& r) {
    // Like current_time below, this skips a version field and returns the one integer after it.
    r.skip();  // version
    return r.read_int();
}

std::int64_t current_time(FieldReader& r) {
    r.skip();  // version
    return r.read_int();
}

RequestId end_marker_request_id(FieldReader& r) {
    r.skip();  // version
    return r.read_int();
}

}  // namespace tallomir::tws::decode
