#include "fake_order_echo.h"

#include <algorithm>
#include <cmath>

namespace tallomir::fake {

using json = nlohmann::json;

namespace {

// Ids arrive as numbers or texts (an order chain id in a query is always text).
std::string id_text(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

json& list_of(std::map<std::string, json>& by_account, const std::string& account) {
    json& list = by_account[account];
    if (!list.is_array()) list = json::array();
    return list;
}

// A position's symbol: its own, else that of the instrument its key names.
std::string position_symbol(const json& position, const json& instruments) {
    if (position.contains("symbol") && position["symbol"].is_string()) return position["symbol"];
    if (!position.contains("positionKey") || !position["positionKey"].contains("instrumentId")) return "";
    const std::string id = id_text(position["positionKey"]["instrumentId"]);
    for (const json& instrument : instruments)
        if (instrument.contains("id") && id_text(instrument["id"]) == id) return instrument.value("symbol", "");
    return "";
}

json instrument_id_of(const std::string& symbol, const json& leg, const json& instruments) {
    if (leg.contains("instrumentId")) return leg["instrumentId"];
    for (const json& instrument : instruments)
        if (instrument.value("symbol", "") == symbol && instrument.contains("id")) return instrument["id"];
    return nullptr;
}

// Moves the account's position in the order's symbol by the order's fill: opened when there was none, closed
// (gone from the list) when it comes to zero.
void move_position(FakeAccountBook& book, const TakenOrder& taken, const json& record) {
    const json& leg = taken.body["legs"][0];
    const std::string symbol = leg.value("symbol", "");
    const double fill = taken.body.value("quantity", 0.0);
    const double price = record.value("averagePrice", 0.0);
    const std::int64_t time = record.value("lastFillTime", std::int64_t{0});
    json& positions = list_of(book.positions, taken.account_id);
    auto held = std::find_if(positions.begin(), positions.end(),
                             [&](const json& position) { return position_symbol(position, book.instruments) == symbol; });
    if (held == positions.end()) {
        const std::string code = "P-" + symbol + "-" + std::to_string(taken.order_id);
        json key = {{"positionCode", code}};
        json position = {{"uid", taken.account_id + "-" + code}, {"accountId", taken.account_id}};
        if (json id = instrument_id_of(symbol, leg, book.instruments); !id.is_null()) key["instrumentId"] = id;
        else position["symbol"] = symbol;
        position["positionKey"] = key;
        position.update({{"quantity", fill}, {"costBasis", price}, {"cost", fill * price}, {"time", time}});
        positions.push_back(std::move(position));
        return;
    }
    const double before = held->value("quantity", 0.0);
    const double after = before + fill;
    if (std::fabs(after) < 1e-9) {
        positions.erase(held);
        return;
    }
    double basis = held->value("costBasis", price);
    if (std::signbit(after) != std::signbit(before)) basis = price;  // turned from long to short or back
    else if (std::fabs(after) > std::fabs(before)) basis = (before * basis + fill * price) / after;
    (*held)["quantity"] = after;
    (*held)["costBasis"] = basis;
    (*held)["cost"] = after * basis;
    (*held)["modifiedTime"] = time;
}

std::optional<double> market_price(const TakenOrder& taken, const std::map<std::string, double>& prices) {
    const auto quoted = prices.find(taken.body["legs"][0].value("symbol", ""));
    if (quoted == prices.end()) return std::nullopt;
    return quoted->second;
}

// The order taken: recorded in the book and reported; a fill moves the position too.
std::vector<std::string> take_order(FakeAccountBook& book, const TakenOrder& taken, std::optional<double> market,
                                    std::int64_t now_ms) {
    const json record = echoed_order(taken, market, now_ms);
    list_of(book.orders, taken.account_id).push_back(record);
    std::vector<std::string> envelopes = {stream_envelope("ORDERS", taken.account_id, json::array({record}))};
    if (record.value("finalStatus", false)) {
        move_position(book, taken, record);
        envelopes.push_back(stream_envelope("POSITIONS", taken.account_id, book.positions[taken.account_id]));
    }
    return envelopes;
}

std::vector<std::string> cancel_order(FakeAccountBook& book, const BackEndAction& action) {
    json& orders = list_of(book.orders, action.order.account_id);
    for (json& order : orders) {
        if (!order.contains("orderChainId") || id_text(order["orderChainId"]) != action.order_chain_id) continue;
        if (order.value("finalStatus", false)) return {};
        order["status"] = "CANCELED";
        order["finalStatus"] = true;
        order["version"] = order.value("version", 1) + 1;
        return {stream_envelope("ORDERS", action.order.account_id, json::array({order}))};
    }
    return {};
}

std::vector<std::string> close_position(FakeAccountBook& book, const BackEndAction& action,
                                        const std::map<std::string, double>& prices, std::int64_t now_ms) {
    const json& positions = list_of(book.positions, action.order.account_id);
    for (const json& position : positions) {
        const json key = position.value("positionKey", json::object());
        const std::string code = key.contains("positionCode") ? id_text(key["positionCode"]) : "";
        const std::string symbol = position_symbol(position, book.instruments);
        if (action.position_code.empty() ? symbol != action.symbol : code != action.position_code) continue;
        const double quantity = position.value("quantity", 0.0);
        json leg = {{"symbol", symbol}, {"positionEffect", "CLOSING"}, {"ratioQuantity", 1}};
        if (key.contains("instrumentId")) leg["instrumentId"] = key["instrumentId"];
        TakenOrder closing{action.order.order_id, action.order.account_id,
                           {{"accountId", action.order.account_id}, {"orderSide", quantity > 0 ? "SELL" : "BUY"},
                            {"orderType", "MARKET"}, {"quantity", -quantity}, {"timeInForce", "DAY"},
                            {"requestId", ""}, {"legs", json::array({leg})}}};
        return take_order(book, closing, market_price(closing, prices), now_ms);
    }
    return {};
}

}  // namespace

json echoed_order(const TakenOrder& taken, std::optional<double> market_price, std::int64_t now_ms) {
    const json& body = taken.body;
    const json leg_in = body.contains("legs") && body["legs"].is_array() && !body["legs"].empty() ? body["legs"][0]
                                                                                                    : json::object();
    const std::string symbol = leg_in.value("symbol", "");
    const std::string type = body.value("orderType", "MARKET");
    const std::string side = body.value("orderSide", "");
    const double quantity = body.value("quantity", 0.0);
    // Nothing fills without a quote: the order works until one reaches it or it is cancelled.
    const double fill_price = std::round(market_price.value_or(0.0) * 100) / 100;  // the quote moves in float steps
    const double limit = body.value("limitPrice", 0.0);
    const bool reached = type == "LIMIT" && body.contains("limitPrice") &&
                         (side == "BUY" ? limit >= fill_price : limit <= fill_price);
    const bool filled = market_price.has_value() && (type == "MARKET" || reached);

    json instrument = json::object();
    if (leg_in.contains("instrumentId")) instrument["id"] = leg_in["instrumentId"];
    json leg = {{"instrument", symbol}, {"positionEffect", leg_in.value("positionEffect", "OPENING")}, {"legRatio", 1}};
    json order = {{"orderId", taken.order_id},
                  {"orderChainId", taken.order_id},
                  {"version", 1},
                  {"clientOrderId", body.value("requestId", "")},
                  {"type", type},
                  {"side", side},
                  {"status", filled ? "COMPLETED" : "WORKING"},
                  {"finalStatus", filled},
                  {"quantity", quantity},
                  {"timeInForce", body.value("timeInForce", "DAY")},
                  {"instruments", {{symbol, instrument}}},
                  {"createdTime", now_ms}};
    if (body.contains("limitPrice")) order["limitPrice"] = body["limitPrice"];
    if (filled) {
        const double size = std::fabs(quantity);
        order["filledQuantity"] = size;
        order["averagePrice"] = fill_price;
        order["lastFillTime"] = now_ms;
        leg["filledQuantity"] = size;
        leg["averagePrice"] = fill_price;
    }
    order["legs"] = json::array({leg});
    return order;
}

std::vector<std::string> apply_action(FakeAccountBook& book, const BackEndAction& action,
                                      const std::map<std::string, double>& prices, std::int64_t now_ms) {
    switch (action.kind) {
        case BackEndAction::Kind::Order: return take_order(book, action.order, market_price(action.order, prices), now_ms);
        case BackEndAction::Kind::Cancel: return cancel_order(book, action);
        case BackEndAction::Kind::ClosePosition: return close_position(book, action, prices, now_ms);
    }
    return {};
}

}  // namespace tallomir::fake
