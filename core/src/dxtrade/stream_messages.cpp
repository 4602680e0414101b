/*
 * Turns one decoded stream envelope into one typed StreamMessage. dispatch_message handles
 * ACCOUNT_SWITCHED itself and passes any type outside the read list through as Other. It hands the
 * rest to read_kind, which picks a reader by the type text; a CoreError from any reader also turns
 * the envelope into Other. fill_in_order completes each order of an ORDERS message from its other
 * fields and from the envelope's account. is_read_kind and read_kind must list the same types,
 * because read_kind treats any type it does not match as INSTRUMENTS.
 */
#include "dxtrade/stream_messages.h"

#include "diag.h"
#include "dxtrade/stream_values.h"
#include "error.h"
#include "model/json_read.h"
#include "util/json_writer.h"

#include <cmath>

namespace tallomir {

using nlohmann::json;

namespace {

// Reads a JSON array one element at a time with `read_item`. An empty array gives an empty list,
// and anything other than an array throws, so the caller's catch turns the whole body into Other.
template <typename Item, typename ReadItem>
std::vector<Item> read_list(const json& body, ReadItem read_item) {
    if (!body.is_array()) throw invalid_type_error(body, "a sequence");
    std::vector<Item> items;
    items.reserve(body.size());
    for (const auto& element : body) items.push_back(read_item(element));
    return items;
}

// Only called for types that passed is_read_kind, which is why the final fall-through can assume
// INSTRUMENTS. Readers throw on a bad body, and the throw ends the whole message, not just one
// item.
StreamMessage::Variant read_kind(const std::string& type, const json& body, const std::string& account_text) {
    if (type == "ACCOUNTS") {
        AccountsBody accounts = read_accounts_body(body);
        return StreamMessage::Accounts{std::move(accounts.current_account), std::move(accounts.available_accounts)};
    }
    if (type == "ACCOUNT_METRICS") {
        AccountMetricsBody metrics = read_account_metrics_body(body);
        // A metrics body without the full metrics set carries nothing to report, so it is kept as
        // Other.
        if (!metrics.all_metrics) return StreamMessage::Other{type, body};
        return StreamMessage::AccountMetrics{account_text, std::move(*metrics.all_metrics)};
    }
    if (type == "ORDERS") {
        if (ws_debug_enabled()) diag_line("[ws] ORDERS raw body: {}", json_text(body));
        std::vector<Order> orders = read_order(body);
        for (auto& order : orders) fill_in_order(order, account_text);
        return StreamMessage::Orders{account_text, std::move(orders)};
    }
    if (type == "POSITIONS") {
        if (ws_debug_enabled()) diag_line("[ws] POSITIONS raw body: {}", json_text(body));
        return StreamMessage::Positions{account_text, read_list<Position>(body, read_position)};
    }
    if (type == "QUOTE") {
        StreamMessage::Quote quote;
        for (auto& item : read_list<QuoteWire>(body, read_quote_wire)) {
            // Items without a symbol are skipped: a body of three quotes, one of them without a
            // symbol, gives two PriceQuotes.
            if (item.symbol) quote.quotes.push_back(PriceQuote{*item.symbol, item.bid, item.ask, item.mark_price, item.date});
        }
        return quote;
    }
    if (type == "TRADE") {
        StreamMessage::Trade trade;
        for (auto& item : read_list<TradeWire>(body, read_trade_wire)) {
            // A trade has no bid or ask; its last price and time go in the slots the QUOTE branch
            // fills with mark price and date.
            if (item.symbol) trade.quotes.push_back(PriceQuote{*item.symbol, std::nullopt, std::nullopt, item.last, item.time});
        }
        return trade;
    }
    if (type == "SUMMARY") {
        // The summaries are read only so that a malformed body still throws and becomes Other; the
        // result is discarded.
        read_list<SummaryWire>(body, read_summary_wire);
        return StreamMessage::Summary{};
    }
    if (type == "SHORT_LOCATE_DESTINATIONS") {
        return StreamMessage::ShortLocateDestinations{read_short_locate_destinations_body(body).destination_codes};
    }
    // INSTRUMENTS
    return StreamMessage::Instruments{read_list<Instrument>(body, read_instrument)};
}

// Must name exactly the types read_kind handles, or an unknown type would be read as INSTRUMENTS.
bool is_read_kind(const std::string& type) {
    static const char* const kinds[] = {"ACCOUNTS", "ACCOUNT_METRICS", "ORDERS", "POSITIONS", "QUOTE",
                                        "TRADE",    "SUMMARY",         "SHORT_LOCATE_DESTINATIONS", "INSTRUMENTS"};
    for (const char* kind : kinds) {
        if (type == kind) return true;
    }
    return false;
}

}  // namespace

void fill_in_order(Order& order, const std::string& account_text) {
    if (!order.account && !account_text.empty()) order.account = account_text;
    if (!order.instrument && order.instruments && order.instruments->is_object() && !order.instruments->empty()) {
        order.instrument = order.instruments->begin().key();  // the smallest key: objects keep keys sorted
    }
    if (!order.side && order.quantity) {
        // A negative or NaN quantity gives SELL; zero and positive give BUY. For example, -5 gives
        // SELL and 0 gives BUY.
        order.side = (*order.quantity < 0 || std::isnan(*order.quantity)) ? "SELL" : "BUY";
    }
    if (!order.tif && order.time_in_force) order.tif = order.time_in_force;
    if (!order.issue_time && order.created_time) order.issue_time = format_epoch_millis(*order.created_time);
    // The last fill time wins over the modified time; with neither, the field stays empty.
    if (!order.transaction_time) {
        if (order.last_fill_time) {
            order.transaction_time = format_epoch_millis(*order.last_fill_time);
        } else if (order.modified_time) {
            order.transaction_time = format_epoch_millis(*order.modified_time);
        }
    }
}

StreamMessage dispatch_message(WsEnvelope envelope) {
    // Taken before the envelope's fields are moved out below.
    const std::string account_text = value_to_string(envelope.account_id);

    if (envelope.type == "ACCOUNT_SWITCHED") {
        std::string account_id;
        // accountId is used only when the body is an object and the member is a string; otherwise
        // the message carries an empty id.
        if (envelope.body.is_object()) {
            auto member = envelope.body.find("accountId");
            if (member != envelope.body.end() && member->is_string()) account_id = member->get<std::string>();
        }
        if (ws_debug_enabled()) diag_line("[ws] ACCOUNT_SWITCHED to {}", account_id);
        return StreamMessage{StreamMessage::AccountSwitched{std::move(account_id)}};
    }
    if (!is_read_kind(envelope.type)) {
        return StreamMessage{StreamMessage::Other{std::move(envelope.type), std::move(envelope.body)}};
    }
    // Only CoreError is caught here; any other exception leaves dispatch_message.
    try {
        return StreamMessage{read_kind(envelope.type, envelope.body, account_text)};
    } catch (const CoreError& e) {
        if (ws_debug_enabled()) diag_line("[ws] Failed to parse {} body: {}", envelope.type, e.detail());
        return StreamMessage{StreamMessage::Other{std::move(envelope.type), std::move(envelope.body)}};
    }
}

}  // namespace tallomir
