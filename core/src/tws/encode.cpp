/*
 * Builds each outgoing request as one complete frame. A MessageWriter collects the message id from
 * msg::out, a version number where the request has one, and the request's fields in the exact
 * positional order TWS reads; framed() then returns the bytes with their length prefix. hello() is
 * written by hand instead, because the first bytes of a connection come before any message
 * framing. placeOrder and reqContractDetails share add_contract, so both keep the same contract
 * order. Any added, dropped or reordered field shifts everything the server reads after it.
 */
#include "tws/encode.h"

#include "tws/messages.h"
#include "tws/wire.h"

namespace tallomir::tws::encode {

using wire::MessageWriter;

namespace {

// The contract fields that placeOrder and reqContractDetails share: conId through tradingClass.
MessageWriter& add_contract(MessageWriter& w, const Contract& c) {
    // Writes conId and then eleven fields ending with tradingClass; primaryExchange sits between
    // exchange and currency here, where the decoders' contract block has none.
    return w.add_int(c.con_id)
        .add_str(c.symbol, "symbol")
        .add_str(c.sec_type, "security type")
        .add_str(c.last_trade_date_or_contract_month, "contract month")
        .add_double(c.strike)
        .add_str(c.right, "right")
        .add_str(c.multiplier, "multiplier")
        .add_str(c.exchange, "exchange")
        .add_str(c.primary_exchange, "primary exchange")
        .add_str(c.currency, "currency")
        .add_str(c.local_symbol, "local symbol")
        .add_str(c.trading_class, "trading class");
}

}  // namespace

std::string hello() {
    // The range names the oldest and newest server version offered; the session then accepts only
    // kServerVersion from the answer.
    const std::string versions = "v100..176";
    // Built with an explicit length of 4, because constructing from the plain literal would stop
    // at the NUL and drop it.
    std::string out("API\0", 4);
    out += wire::length_prefix(versions.size());
    out += versions;
    return out;
}

std::string start_api(std::int32_t client_id) {
    // Message 71 at version 2: the client id, then an empty trailing field.
    return MessageWriter().add_int(msg::out::kStartApi).add_int(2).add_int(client_id).add_empty().framed();
}

std::string req_managed_accounts() { return MessageWriter().add_int(msg::out::kReqManagedAccts).add_int(1).framed(); }

// The session also sends this request as its keep-alive probe after a silence.
std::string req_current_time() { return MessageWriter().add_int(msg::out::kReqCurrentTime).add_int(1).framed(); }

std::string req_account_summary(RequestId req_id, const std::string& group, const std::string& tags) {
    // Version 1, then the request id that TWS echoes on each summary row and on the end marker,
    // then the group and tag list as text.
    return MessageWriter()
        .add_int(msg::out::kReqAccountSummary)
        .add_int(1)
        .add_int(req_id)
        .add_str(group, "account group")
        .add_str(tags, "account summary tags")
        .framed();
}

std::string cancel_account_summary(RequestId req_id) {
    return MessageWriter().add_int(msg::out::kCancelAccountSummary).add_int(1).add_int(req_id).framed();
}

std::string req_positions() { return MessageWriter().add_int(msg::out::kReqPositions).add_int(1).framed(); }

std::string cancel_positions() { return MessageWriter().add_int(msg::out::kCancelPositions).add_int(1).framed(); }

std::string req_all_open_orders() { return MessageWriter().add_int(msg::out::kReqAllOpenOrders).add_int(1).framed(); }

std::string req_executions(RequestId req_id, const ExecutionFilter& filter) {
    // Version 3, then the filter's client id as an int and six text fields in this fixed order.
    return MessageWriter()
        .add_int(msg::out::kReqExecutions)
        .add_int(3)
        .add_int(req_id)
        .add_int(filter.client_id)
        .add_str(filter.account, "account id")
        .add_str(filter.time, "execution time")
        .add_str(filter.symbol, "symbol")
        .add_str(filter.sec_type, "security type")
        .add_str(filter.exchange, "exchange")
        .add_str(filter.side, "side")
        .framed();
}

std::string req_pnl(RequestId req_id, const std::string& account, const std::string& model_code) {
    // Unlike the versioned requests above, reqPnL, cancelPnL and reqMatchingSymbols put the
    // request id directly after the message id, with no version field.
    return MessageWriter()
        .add_int(msg::out::kReqPnL)
        .add_int(req_id)
        .add_str(account, "account id")
        .add_str(model_code, "model code")
        .framed();
}

std::string cancel_pnl(RequestId req_id) { return MessageWriter().add_int(msg::out::kCancelPnL).add_int(req_id).framed(); }

// The full placeOrder sequence at 176 for an order without combo legs, delta-neutral, scale, hedge, algo,
// PEG BENCH or condition settings: 115 fields. Defaults as IB's clients send them.
std::string place_order(OrderId order_id, const Contract& c, const Order& o) {
    // Only action, quantity, type, both prices, tif, account, order ref, transmit, parent id and
    // outside-RTH come from the caller; every other field is a fixed default.
    MessageWriter w;
    // placeOrder has no version field: the order id follows the message id at once.
    w.add_int(msg::out::kPlaceOrder).add_int(order_id);
    // contract
    add_contract(w, c)
        .add_empty()   // secIdType
        .add_empty();  // secId
    // main order fields
    w.add_str(o.action, "order action")
        .add_decimal(o.total_quantity)
        .add_str(o.order_type, "order type")
        .add_double_max(o.lmt_price)
        .add_double_max(o.aux_price)
        .add_str(o.tif, "time in force")
        .add_empty()  // ocaGroup
        .add_str(o.account, "account id")
        .add_empty()  // openClose
        .add_int(0)   // origin: customer
        .add_str(o.order_ref, "order reference")
        .add_bool(o.transmit)
        .add_int(o.parent_id)
        .add_bool(false)  // blockOrder
        .add_bool(false)  // sweepToFill
        .add_int(0)       // displaySize
        .add_int(0)       // triggerMethod
        .add_bool(o.outside_rth)
        .add_bool(false);  // hidden
    // This second chain writes into the same writer right after hidden. Every default has a fixed
    // slot, so inserting or dropping one moves every later field for the server.
    w.add_empty()          // sharesAllocation (deprecated)
        .add_double(0)     // discretionaryAmt
        .add_empty()       // goodAfterTime
        .add_empty()       // goodTillDate
        .add_empty()       // faGroup
        .add_empty()       // faMethod
        .add_empty()       // faPercentage
        .add_empty()       // faProfile (deprecated, still sent below 177)
        .add_empty()       // modelCode
        .add_int(0)        // shortSaleSlot
        .add_empty()       // designatedLocation
        .add_int(-1)       // exemptCode
        .add_int(0)        // ocaType
        .add_empty()       // rule80A
        .add_empty()       // settlingFirm
        .add_bool(false)   // allOrNone
        .add_empty()       // minQty
        .add_empty()       // percentOffset
        .add_bool(false)   // eTradeOnly (deprecated)
        .add_bool(false)   // firmQuoteOnly (deprecated)
        .add_empty()       // nbboPriceCap (deprecated)
        .add_int(0)        // auctionStrategy
        .add_empty()       // startingPrice
        .add_empty()       // stockRefPrice
        .add_empty()       // delta
        .add_empty()       // stockRangeLower
        .add_empty()       // stockRangeUpper
        .add_bool(false)   // overridePercentageConstraints
        .add_empty()       // volatility
        .add_empty()       // volatilityType
        .add_empty()       // deltaNeutralOrderType
        .add_empty()       // deltaNeutralAuxPrice
        .add_bool(false)   // continuousUpdate
        .add_empty()       // referencePriceType
        .add_empty()       // trailStopPrice
        .add_empty()       // trailingPercent
        .add_empty()       // scaleInitLevelSize
        .add_empty()       // scaleSubsLevelSize
        .add_empty()       // scalePriceIncrement
        .add_empty()       // scaleTable
        .add_empty()       // activeStartTime
        .add_empty()       // activeStopTime
        .add_empty()       // hedgeType
        .add_bool(false)   // optOutSmartRouting
        .add_empty()       // clearingAccount
        .add_empty()       // clearingIntent
        .add_bool(false)   // notHeld
        .add_bool(false)   // deltaNeutralContractPresent
        .add_empty()       // algoStrategy
        .add_empty()       // algoId
        .add_bool(false)   // whatIf
        .add_empty()       // orderMiscOptions
        .add_bool(false)   // solicited
        .add_bool(false)   // randomizeSize
        .add_bool(false)   // randomizePrice
        .add_int(0)        // conditionsCount
        .add_empty()       // adjustedOrderType
        .add_empty()       // triggerPrice
        .add_empty()       // lmtPriceOffset
        .add_empty()       // adjustedStopPrice
        .add_empty()       // adjustedStopLimitPrice
        .add_empty()       // adjustedTrailingAmount
        .add_int(0)        // adjustableTrailingUnit
        .add_empty()       // extOperator
        .add_empty()       // softDollarTier name
        .add_empty()       // softDollarTier value
        .add_empty()       // cashQty
        .add_empty()       // mifid2DecisionMaker
        .add_empty()       // mifid2DecisionAlgo
        .add_empty()       // mifid2ExecutionTrader
        .add_empty()       // mifid2ExecutionAlgo
        .add_bool(false)   // dontUseAutoPriceForHedge
        .add_bool(false)   // isOmsContainer
        .add_bool(false)   // discretionaryUpToLimitPrice
        .add_empty()       // usePriceMgmtAlgo
        .add_empty()       // duration
        .add_empty()       // postToAts
        .add_bool(false)   // autoCancelParent
        .add_empty()       // advancedErrorOverride
        .add_empty();      // manualOrderTime
    // framed() adds the length prefix over all the fields written by both chains.
    return w.framed();
}

std::string cancel_order(OrderId order_id) {
    // Version 1, the order id and one empty trailing field.
    return MessageWriter().add_int(msg::out::kCancelOrder).add_int(1).add_int(order_id).add_empty().framed();
}

std::string req_matching_symbols(RequestId req_id, const std::string& pattern) {
    return MessageWriter()
        .add_int(msg::out::kReqMatchingSymbols)
        .add_int(req_id)
        .add_str(pattern, "search pattern")
        .framed();
}

std::string req_contract_details(RequestId req_id, const Contract& c) {
    MessageWriter w;
    // Version 8 and the request id come before the contract block; the answers arrive as
    // contractDetails rows tagged with this id, closed by a contractDetailsEnd marker.
    w.add_int(msg::out::kReqContractDetails).add_int(8).add_int(req_id);
    // After the shared contract block come includeExpired set to false and three empty fields.
    return add_contract(w, c)
        .add_bool(false)  // includeExpired
        .add_empty()      // secIdType
        .add_empty()      // secId
        .add_empty()      // issuerId
        .framed();
}

}  // namespace tallomir::tws::encode
