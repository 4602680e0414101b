#include "fake_order_echo.h"

#include <cmath>

namespace tallomir::fake {

using json = nlohmann::json;

json echoed_order(const TakenOrder& taken, double market_price, std::int64_t now_ms) {
    const json& body = taken.body;
    const json leg_in = body.contains("legs") && body["legs"].is_array() && !body["legs"].empty() ? body["legs"][0]
                                                                                                    : json::object();
    const std::string symbol = leg_in.value("symbol", "");
    const std::string type = body.value("orderType", "MARKET");
    const double quantity = body.value("quantity", 0.0);
    const bool filled = type == "MARKET";
    const double fill_price = std::round(market_price * 100) / 100;  // the quote moves in float steps

    json instrument = json::object();
    if (leg_in.contains("instrumentId")) instrument["id"] = leg_in["instrumentId"];
    json leg = {{"instrument", symbol}, {"positionEffect", leg_in.value("positionEffect", "OPENING")}, {"legRatio", 1}};
    json order = {{"orderId", taken.order_id},
                  {"orderChainId", taken.order_id},
                  {"version", 1},
                  {"clientOrderId", body.value("requestId", "")},
                  {"type", type},
                  {"side", body.value("orderSide", "")},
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

}  // namespace tallomir::fake
