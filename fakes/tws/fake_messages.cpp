/*
 * Builds the field lists the fake TWS gateway sends, one function per message, and decodes the
 * fields of a placed order. Each builder returns its values in the order they are sent, starting
 * with the message's number. Every field the fake has no data for gets a fixed value, an empty
 * string, kUnset or kUnsetInt. open_order, symbol_samples and contract_details vary in length
 * through counted lists, and open_order also through optional groups. decode_place_order reads
 * fixed positions and keeps the raw fields.
 */
#include "fake_messages.h"

namespace tallomir::fake_tws::messages {

namespace {

const std::string kUnset = "1.7976931348623157E308";
const std::string kUnsetInt = "2147483647";

void add(Fields& f, std::initializer_list<std::string> values) { f.insert(f.end(), values); }

// Reading past the end gives an empty string, so a short message decodes to empty fields instead
// of throwing.
std::string field_at(const Fields& f, std::size_t i) { return i < f.size() ? f[i] : std::string(); }

}  // namespace

Fields open_order(const OpenOrderSpec& s) {
    Fields f{"5", std::to_string(s.order_id)};
    // contract
    add(f, {std::to_string(s.con_id), s.symbol, s.sec_type, "", "0", "?", "", s.exchange, s.currency, s.symbol,
            "NMS"});
    // order
    add(f, {s.action, s.quantity, s.order_type, s.lmt_price, s.aux_price, s.tif, "", s.account, "", "0", "",
            std::to_string(s.client_id), std::to_string(s.perm_id), "0", "0", "0", "",
            std::to_string(s.perm_id) + ".0/" + s.account + "/" + s.quantity, "", "", "", "", "", "", "", "", "",
            "0", "", "-1", "0", "", "", "", "", "", kUnsetInt, "0", "0", "0", "", "3", "0", "0", "", "0", "0", "",
            "0"});
    // delta-neutral order type and aux price, then group A whenever the type is non-empty
    add(f, {s.delta_neutral_order_type, ""});
    // The eight-field group follows only a non-empty delta-neutral order type, so the field count
    // depends on it.
    if (!s.delta_neutral_order_type.empty()) add(f, {"0", "", "", "", "?", "0", "0", ""});
    add(f, {"0", "0", "", "", "", "", ""});  // continuousUpdate .. basisPointsType, comboLegsDescrip
    // Each counted list is its size followed by its entries; a combo leg is inserted as the field
    // strings it already holds.
    f.push_back(std::to_string(s.combo_legs.size()));
    for (const auto& leg : s.combo_legs) f.insert(f.end(), leg.begin(), leg.end());
    f.push_back(std::to_string(s.order_combo_leg_prices.size()));
    f.insert(f.end(), s.order_combo_leg_prices.begin(), s.order_combo_leg_prices.end());
    f.push_back(std::to_string(s.smart_combo_routing_params.size()));
    for (const auto& [tag, value] : s.smart_combo_routing_params) add(f, {tag, value});
    // A non-numeric scale_price_increment makes std::stod throw std::invalid_argument out of
    // open_order. Only a value above zero adds the seven scale fields.
    add(f, {kUnsetInt, kUnsetInt, s.scale_price_increment});
    if (!s.scale_price_increment.empty() && std::stod(s.scale_price_increment) > 0) {
        add(f, {"", "", "", "0", "", "", "0"});
    }
    // The hedge type is always written, and one hedge parameter follows only when it is non-empty.
    f.push_back(s.hedge_type);
    if (!s.hedge_type.empty()) f.push_back("hedge-param");
    add(f, {"0", "", "IB", "0"});
    // A flag for the delta-neutral contract, followed by its three fixed values when set.
    f.push_back(s.delta_neutral_contract ? "1" : "0");
    if (s.delta_neutral_contract) add(f, {"12345", "0.5", "10.0"});
    f.push_back(s.algo_strategy);
    // An algo strategy brings its parameter count and tag-value pairs; an empty strategy is just
    // the empty field.
    if (!s.algo_strategy.empty()) {
        f.push_back(std::to_string(s.algo_params.size()));
        for (const auto& [tag, value] : s.algo_params) add(f, {tag, value});
    }
    add(f, {"0", "0"});  // solicited, whatIf
    // order state
    f.push_back(s.status);
    // Nine kUnset fields follow the status in the order state.
    for (int i = 0; i < 9; ++i) f.push_back(kUnset);
    add(f, {s.commission, "", "", s.commission_currency, ""});
    add(f, {"0", "0"});  // randomizeSize, randomizePrice
    // Only the PEG BENCH order type carries these five extra fields.
    if (s.order_type == "PEG BENCH") add(f, {"0", "0", "0", "0", ""});
    f.push_back(std::to_string(s.conditions.size()));
    for (const auto& condition : s.conditions) f.insert(f.end(), condition.begin(), condition.end());
    // Two more fields follow the conditions only when there is at least one.
    if (!s.conditions.empty()) add(f, {"0", "0"});
    add(f, {"None", kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, "0", "", "", "", "0", "1", "0", "0", "0", "", "",
            "0", "", "100", "0.02", "", ""});
    return f;
}

Fields order_status(const OrderStatusSpec& s) {
    return {"3",
            std::to_string(s.order_id),
            s.status,
            s.filled,
            s.remaining,
            s.avg_fill_price,
            std::to_string(s.perm_id),
            "0",
            s.last_fill_price,
            std::to_string(s.client_id),
            s.why_held,
            "0"};
}

Fields execution(const ExecutionSpec& s) {
    return {"11",       std::to_string(s.req_id), std::to_string(s.order_id), std::to_string(s.con_id),
            s.symbol,   "STK",                    "",                         "0.0",
            "",         "",                       "IEX",                      "USD",
            s.symbol,   "NMS",                    s.exec_id,                  s.time,
            s.account,  "IEX",                    s.side,                     s.shares,
            s.price,    std::to_string(s.perm_id), std::to_string(s.client_id), "0",
            s.shares,   s.price,                  "",                         "",
            "",         "",                       "2"};
}

Fields commission(const CommissionSpec& s) {
    return {"59", "1", s.exec_id, s.commission, s.currency, s.realized_pnl, s.yield, ""};
}

Fields error(std::int64_t id, int code, const std::string& text, const std::string& json) {
    return {"4", "2", std::to_string(id), std::to_string(code), text, json};
}

Fields position(const PositionSpec& s) {
    return {"61", "3", s.account, std::to_string(s.con_id), s.symbol, s.sec_type, "", "0.0", "", "", s.exchange,
            s.currency, s.symbol, "NMS", s.position, s.avg_cost};
}

Fields summary_row(std::int64_t req_id, const SummaryRow& row) {
    return {"63", "1", std::to_string(req_id), row.account, row.tag, row.value, row.currency};
}

Fields pnl(std::int64_t req_id, const PnlSpec& s) {
    return {"94", std::to_string(req_id), s.daily, s.unrealized, s.realized};
}

Fields symbol_samples(std::int64_t req_id, const std::vector<SymbolSpec>& samples) {
    // Samples past the sixteenth are dropped, and the count field matches the entries actually
    // written.
    const std::size_t count = std::min<std::size_t>(samples.size(), 16);  // TWS gives at most 16
    Fields f{"79", std::to_string(req_id), std::to_string(count)};
    for (std::size_t i = 0; i < count; ++i) {
        const SymbolSpec& s = samples[i];
        // Each sample writes its derivative security types, preceded by their count.
        add(f, {std::to_string(s.con_id), s.symbol, s.sec_type, s.primary_exchange, s.currency,
                std::to_string(s.derivative_sec_types.size())});
        f.insert(f.end(), s.derivative_sec_types.begin(), s.derivative_sec_types.end());
        add(f, {s.description, s.issuer_id});
    }
    return f;
}

Fields contract_details(std::int64_t req_id, const ContractDetailsSpec& s) {
    Fields f{"10",
             std::to_string(req_id),
             s.symbol,
             s.sec_type,
             "",
             "0",
             "",
             s.exchange,
             s.currency,
             s.local_symbol.empty() ? s.symbol : s.local_symbol,
             "NMS",
             "NMS",
             std::to_string(s.con_id),
             s.min_tick,
             s.multiplier,
             "ACTIVETIM,AD,ADJUST,LMT,MKT,STP,STPLMT,WHATIF",
             "SMART,AMEX,NYSE,NASDAQ",
             "1",
             "0",
             s.long_name,
             s.primary_exchange,
             "",
             "Technology",
             "Computers",
             "Computers",
             "US/Eastern",
             s.trading_hours,
             s.liquid_hours,
             "",
             "",
             std::to_string(s.sec_ids.size())};
    // Security ids are sent as a count (the last field above) and then tag-value pairs.
    for (const auto& [tag, value] : s.sec_ids) add(f, {tag, value});
    add(f, {"1", "", "", "26,26", "", "COMMON", "0.0001", "0.0001", "100"});
    return f;
}

PlacedOrder decode_place_order(const Fields& f) {
    PlacedOrder p;
    p.fields = f;
    try {
        // std::stoll throws on a missing, non-numeric or out-of-range id, which leaves order id 0.
        // A leading number such as "12x" still reads as 12.
        p.order_id = std::stoll(field_at(f, 1));
    } catch (...) {
        p.order_id = 0;
    }
    // These are fixed positions; fields not read here stay available in p.fields.
    p.symbol = field_at(f, 3);
    p.sec_type = field_at(f, 4);
    p.exchange = field_at(f, 9);
    p.primary_exchange = field_at(f, 10);
    p.currency = field_at(f, 11);
    p.action = field_at(f, 16);
    p.quantity = field_at(f, 17);
    p.order_type = field_at(f, 18);
    p.lmt_price = field_at(f, 19);
    p.aux_price = field_at(f, 20);
    p.tif = field_at(f, 21);
    p.account = field_at(f, 23);
    p.transmit = field_at(f, 27);
    return p;
}

}  // namespace tallomir::fake_tws::messages
