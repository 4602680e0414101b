/*
 * Applies the fake back end's actions to its account book and builds the stream envelopes that
 * report each change. An order goes through echoed_order, is appended to its account's order list
 * and, once filled, moves that account's position in its symbol. A cancel marks the matching
 * working order final, and a position close is turned into a closing market order that takes the
 * same path. fill_reached_orders later revisits the working orders whenever the quotes move. All
 * of these read and write the book's per-account order and position maps, and resolve symbols
 * through book.instruments.
 */
#include "fake_order_echo.h"

#include <algorithm>
#include <cmath>

namespace tallomir::fake {

using json = nlohmann::json;

namespace {

// Ids arrive as numbers or texts (an order chain id in a query is always text).
std::string id_text(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Gives the account's list, creating it on first use. A missing account comes back from operator[]
// as null, and any non-array value is replaced by an empty array, so callers can always push_back
// and iterate.
json& list_of(std::map<std::string, json>& by_account, const std::string& account) {
    json& list = by_account[account];
    if (!list.is_array()) list = json::array();
    return list;
}

// A position's symbol: its own, else that of the instrument its key names.
std::string position_symbol(const json& position, const json& instruments) {
    // A position's own string symbol takes precedence. Otherwise the instrument id in its key is
    // looked up in the book's instruments, comparing ids as text so 3438 and "3438" match.
    if (position.contains("symbol") && position["symbol"].is_string()) return position["symbol"];
    // An empty string means no symbol could be found. Such a position then matches only an order
    // whose symbol is also empty.
    if (!position.contains("positionKey") || !position["positionKey"].contains("instrumentId")) return "";
    const std::string id = id_text(position["positionKey"]["instrumentId"]);
    for (const json& instrument : instruments)
        if (instrument.contains("id") && id_text(instrument["id"]) == id) return instrument.value("symbol", "");
    return "";
}

// An order record's symbol: that of its first leg, else the one its instruments are keyed by (the sample
// book's orders have no legs).
std::string order_symbol(const json& order) {
    // Records made by echoed_order carry the symbol as their first leg's instrument. If that is
    // empty, the single key of the instruments object (also the symbol there) is used instead.
    if (order.contains("legs") && order["legs"].is_array() && !order["legs"].empty() &&
        order["legs"][0].value("instrument", "") != "")
        return order["legs"][0]["instrument"];
    // begin().key() takes the first key. For echoed_order records this is the only key, since they
    // key instruments by the one leg's symbol.
    if (order.contains("instruments") && order["instruments"].is_object() && !order["instruments"].empty())
        return order["instruments"].begin().key();
    return "";
}

// The order's own instruments entry takes precedence over the book's instrument list. A null
// result makes move_position store the bare symbol on the new position instead of a keyed
// instrument id.
json instrument_id_of(const std::string& symbol, const json& order, const json& instruments) {
    if (order.contains("instruments") && order["instruments"].contains(symbol) &&
        order["instruments"][symbol].contains("id"))
        return order["instruments"][symbol]["id"];
    for (const json& instrument : instruments)
        if (instrument.value("symbol", "") == symbol && instrument.contains("id")) return instrument["id"];
    return nullptr;
}

// No quote for a symbol gives nullopt, which fill_price treats as "never fills".
std::optional<FakeQuote> quote_of(const std::string& symbol, const FakeQuotes& quotes) {
    const auto quoted = quotes.find(symbol);
    if (quoted == quotes.end()) return std::nullopt;
    return quoted->second;
}

// Takes the recorded side and falls back to the quantity's sign when no side is present, so a
// record with quantity -5 and no side counts as a SELL.
std::string side_of(const json& order) {
    return order.value("side", order.value("quantity", 0.0) < 0 ? "SELL" : "BUY");
}

// A limitPrice that is missing or not a number gives nullopt. A LIMIT order in that state never
// fills, because fill_price needs a limit for LIMIT.
std::optional<double> limit_of(const json& order) {
    if (!order.contains("limitPrice") || !order["limitPrice"].is_number()) return std::nullopt;
    return order["limitPrice"].get<double>();
}

// Fills the whole order in one go: the filled quantity is the absolute size, so an order with
// quantity -5 gets filledQuantity 5. Only the first leg gets fill details, matching the one-leg
// records built here.
void mark_filled(json& order, double price, std::int64_t now_ms) {
    const double size = std::fabs(order.value("quantity", 0.0));
    order["status"] = "COMPLETED";
    order["finalStatus"] = true;
    order["filledQuantity"] = size;
    order["averagePrice"] = price;
    order["lastFillTime"] = now_ms;
    // Records without legs, such as the sample book's orders, get only the order-level fill
    // fields.
    if (order.contains("legs") && order["legs"].is_array() && !order["legs"].empty()) {
        order["legs"][0]["filledQuantity"] = size;
        order["legs"][0]["averagePrice"] = price;
    }
}

// Moves the account's position in the symbol of a filled order (its quantity is signed: a sell is below
// zero): opened when there was none, closed (gone from the list) when it comes to zero.
void move_position(FakeAccountBook& book, const std::string& account, const json& filled) {
    // The fill's quantity is signed and is added straight onto the position's quantity. A sell of
    // 5 against a long 10 leaves 5.
    const std::string symbol = order_symbol(filled);
    const double fill = filled.value("quantity", 0.0);
    const double price = filled.value("averagePrice", 0.0);
    const std::int64_t time = filled.value("lastFillTime", std::int64_t{0});
    json& positions = list_of(book.positions, account);
    auto held = std::find_if(positions.begin(), positions.end(),
                             [&](const json& position) { return position_symbol(position, book.instruments) == symbol; });
    if (held == positions.end()) {
        // A new position code combines the symbol and the filling order's id, so order 42 in AAPL
        // opens "P-AAPL-42" with uid "<account>-P-AAPL-42".
        const std::string code = "P-" + symbol + "-" + id_text(filled.value("orderId", json(0)));
        json key = {{"positionCode", code}};
        json position = {{"uid", account + "-" + code}, {"accountId", account}};
        // With a known instrument id the position is keyed by it, as the book's positions are.
        // Otherwise it carries its symbol directly so position_symbol can still find it.
        if (json id = instrument_id_of(symbol, filled, book.instruments); !id.is_null()) key["instrumentId"] = id;
        else position["symbol"] = symbol;
        position["positionKey"] = key;
        position.update({{"quantity", fill}, {"costBasis", price}, {"cost", fill * price}, {"time", time}});
        positions.push_back(std::move(position));
        return;
    }
    // Reaching here means a position in the symbol already exists. Only the first match found by
    // find_if is moved.
    const double before = held->value("quantity", 0.0);
    const double after = before + fill;
    // The tolerance absorbs float residue from summing fractional quantities, so a position that
    // nets to zero is removed rather than kept at a tiny size.
    if (std::fabs(after) < 1e-9) {
        positions.erase(held);
        return;
    }
    // Cost basis rules, shown for a long 10 at basis 100. Adding 10 at 110 gives (10·100 +
    // 10·110)/20 = 105. Selling 4 leaves 6 at basis 100, because a reduction keeps the basis.
    // Selling 15 flips the position to -5 at the fill price.
    double basis = held->value("costBasis", price);
    if (std::signbit(after) != std::signbit(before)) basis = price;  // turned from long to short or back
    else if (std::fabs(after) > std::fabs(before)) basis = (before * basis + fill * price) / after;
    (*held)["quantity"] = after;
    (*held)["costBasis"] = basis;
    (*held)["cost"] = after * basis;
    (*held)["modifiedTime"] = time;
}

// The order taken: recorded in the book and reported; a fill moves the position too.
std::vector<std::string> take_order(FakeAccountBook& book, const TakenOrder& taken, const FakeQuotes& quotes,
                                    std::int64_t now_ms) {
    // The quote is looked up by the request's leg symbol, so the body must have at least one leg.
    // The order route checks for exactly one leg, and close_position builds one.
    const std::string symbol = taken.body["legs"][0].value("symbol", "");
    const json record = echoed_order(taken, quote_of(symbol, quotes), now_ms);
    // The book keeps its own copy of the record. The envelope and move_position both use the same
    // values, so the report and the book agree.
    list_of(book.orders, taken.account_id).push_back(record);
    std::vector<std::string> envelopes = {stream_envelope("ORDERS", taken.account_id, json::array({record}))};
    // Only an order filled on arrival moves a position here. A working order is left to
    // fill_reached_orders.
    if (record.value("finalStatus", false)) {
        move_position(book, taken.account_id, record);
        envelopes.push_back(stream_envelope("POSITIONS", taken.account_id, book.positions[taken.account_id]));
    }
    return envelopes;
}

std::vector<std::string> cancel_order(FakeAccountBook& book, const BackEndAction& action) {
    // Cancels look only in the account named by the action. An order chain id from another account
    // is not found and yields no envelope.
    json& orders = list_of(book.orders, action.order.account_id);
    for (json& order : orders) {
        // Chain ids are compared as text because the query gives a string while the record may
        // hold a number.
        if (!order.contains("orderChainId") || id_text(order["orderChainId"]) != action.order_chain_id) continue;
        // The first order with that chain id decides the outcome. One that is already final
        // (filled or cancelled) is left unchanged and nothing is reported.
        if (order.value("finalStatus", false)) return {};
        order["status"] = "CANCELED";
        order["finalStatus"] = true;
        // The version is bumped so the stream shows a newer revision of the same order chain.
        order["version"] = order.value("version", 1) + 1;
        return {stream_envelope("ORDERS", action.order.account_id, json::array({order}))};
    }
    return {};
}

std::vector<std::string> close_position(FakeAccountBook& book, const BackEndAction& action, const FakeQuotes& quotes,
                                        std::int64_t now_ms) {
    // The action picks a position either by its code or, when no code was given, by its symbol.
    // The first match is closed and later matches are ignored.
    const json& positions = list_of(book.positions, action.order.account_id);
    for (const json& position : positions) {
        const json key = position.value("positionKey", json::object());
        const std::string code = key.contains("positionCode") ? id_text(key["positionCode"]) : "";
        const std::string symbol = position_symbol(position, book.instruments);
        if (action.position_code.empty() ? symbol != action.symbol : code != action.position_code) continue;
        // The closing order's quantity is the negation of the position's quantity, so a long 10
        // becomes a SELL of -10 and brings the position to zero, which removes it.
        const double quantity = position.value("quantity", 0.0);
        json leg = {{"symbol", symbol}, {"positionEffect", "CLOSING"}, {"ratioQuantity", 1}};
        if (key.contains("instrumentId")) leg["instrumentId"] = key["instrumentId"];
        // The close reuses the action's order id and flows through take_order. Without a quote it
        // stays WORKING and is filled later by fill_reached_orders.
        TakenOrder closing{action.order.order_id, action.order.account_id,
                           {{"accountId", action.order.account_id}, {"orderSide", quantity > 0 ? "SELL" : "BUY"},
                            {"orderType", "MARKET"}, {"quantity", -quantity}, {"timeInForce", "DAY"},
                            {"requestId", ""}, {"legs", json::array({leg})}}};
        return take_order(book, closing, quotes, now_ms);
    }
    return {};
}

}  // namespace

// Worked example at AAPL 187.49 / 187.51: a BUY LIMIT at 187.50 sees an ask of 187.51, which is
// above the limit, so it does not fill. At 187.51 or higher it fills at 187.51.
std::optional<double> fill_price(const std::string& side, const std::string& type, std::optional<double> limit,
                                 std::optional<FakeQuote> quote) {
    // A missing quote or a side other than BUY or SELL never fills, whatever the order type.
    if (!quote || (side != "BUY" && side != "SELL")) return std::nullopt;
    const bool buy = side == "BUY";
    const double price = buy ? quote->ask : quote->bid;
    if (type == "MARKET") return price;
    // Any type other than MARKET and LIMIT, including STOP_LIMIT, and a LIMIT without a numeric
    // limit, gives nullopt.
    if (type != "LIMIT" || !limit) return std::nullopt;
    if (buy ? price <= *limit : price >= *limit) return price;
    return std::nullopt;
}

// Builds the record of a newly taken order with version 1 and an orderChainId equal to its
// orderId, which is what cancel_order later matches on. A missing leg leaves the symbol empty.
json echoed_order(const TakenOrder& taken, std::optional<FakeQuote> quote, std::int64_t now_ms) {
    const json& body = taken.body;
    const json leg_in = body.contains("legs") && body["legs"].is_array() && !body["legs"].empty() ? body["legs"][0]
                                                                                                    : json::object();
    const std::string symbol = leg_in.value("symbol", "");
    const std::string type = body.value("orderType", "MARKET");
    const std::string side = body.value("orderSide", "");

    json instrument = json::object();
    if (leg_in.contains("instrumentId")) instrument["id"] = leg_in["instrumentId"];
    // positionEffect defaults to OPENING when the request leaves it out. Closes built by
    // close_position pass CLOSING.
    json leg = {{"instrument", symbol}, {"positionEffect", leg_in.value("positionEffect", "OPENING")}, {"legRatio", 1}};
    // The record stores the side as "side" and the type as "type", which side_of and
    // fill_reached_orders read back. The request's orderSide and orderType names are not kept.
    json order = {{"orderId", taken.order_id},
                  {"orderChainId", taken.order_id},
                  {"version", 1},
                  {"clientOrderId", body.value("requestId", "")},
                  {"type", type},
                  {"side", side},
                  {"status", "WORKING"},
                  {"finalStatus", false},
                  {"quantity", body.value("quantity", 0.0)},
                  {"timeInForce", body.value("timeInForce", "DAY")},
                  {"instruments", {{symbol, instrument}}},
                  {"createdTime", now_ms},
                  {"legs", json::array({leg})}};
    // The limit is copied as given; limit_of accepts it only if it is numeric.
    if (body.contains("limitPrice")) order["limitPrice"] = body["limitPrice"];
    // Nothing fills without a quote: the order works until one reaches it or it is cancelled.
    if (const auto price = fill_price(side, type, limit_of(order), quote)) mark_filled(order, *price, now_ms);
    // The record comes back WORKING, or COMPLETED with finalStatus true when fill_price gave a
    // price.
    return order;
}

std::vector<std::string> apply_action(FakeAccountBook& book, const BackEndAction& action, const FakeQuotes& quotes,
                                      std::int64_t now_ms) {
    // Every action kind is dispatched here. The trailing empty return covers a kind value outside
    // the enumerators.
    switch (action.kind) {
        case BackEndAction::Kind::Order: return take_order(book, action.order, quotes, now_ms);
        case BackEndAction::Kind::Cancel: return cancel_order(book, action);
        case BackEndAction::Kind::ClosePosition: return close_position(book, action, quotes, now_ms);
    }
    return {};
}

// Runs after the quotes change. Orders that have just become reachable are filled at the current
// bid or ask and their positions are moved.
std::vector<std::string> fill_reached_orders(FakeAccountBook& book, const FakeQuotes& quotes, std::int64_t now_ms) {
    std::vector<std::string> envelopes;
    for (auto& [account, orders] : book.orders) {
        if (!orders.is_array()) continue;
        json filled = json::array();
        for (json& order : orders) {
            // Only WORKING, non-final orders are considered. Cancelled and completed orders stay
            // as they are.
            if (order.value("finalStatus", false) || order.value("status", "") != "WORKING") continue;
            const auto price = fill_price(side_of(order), order.value("type", ""), limit_of(order),
                                          quote_of(order_symbol(order), quotes));
            if (!price) continue;
            mark_filled(order, *price, now_ms);
            // A later fill bumps the version, unlike a fill on arrival, which keeps version 1.
            order["version"] = order.value("version", 1) + 1;
            move_position(book, account, order);
            filled.push_back(order);
        }
        if (filled.empty()) continue;
        envelopes.push_back(stream_envelope("ORDERS", account, filled));
        // POSITIONS follows ORDERS for each account that had fills and carries the account's whole
        // position list after all of its fills. Accounts without fills send nothing.
        envelopes.push_back(stream_envelope("POSITIONS", account, list_of(book.positions, account)));
    }
    return envelopes;
}

}  // namespace tallomir::fake
