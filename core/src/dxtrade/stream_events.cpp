/*
 * Turns one decoded stream message into broker events by visiting its variant with ToEvents, which
 * has one overload per message kind. Most kinds become exactly one event, with their fields moved
 * across. Quote, Trade and Summary each fan out into one PriceUpdate per quote, in the quotes'
 * order, and Other yields nothing but a debug line. The message is taken by value, so the
 * overloads may move out of it.
 */
#include "dxtrade/stream_events.h"

#include "diag.h"
#include "dxtrade/stream_values.h"
#include "util/json_writer.h"

#include <fmt/format.h>

namespace tallomir {

namespace {

// An empty quote list gives an empty event list.
std::vector<BrokerEvent> price_updates(std::vector<PriceQuote> quotes) {
    std::vector<BrokerEvent> events;
    events.reserve(quotes.size());
    for (auto& quote : quotes) events.emplace_back(event::PriceUpdate{std::move(quote)});
    return events;
}

// push_back with a move is used because braced-list vector construction would copy the event.
std::vector<BrokerEvent> one(BrokerEvent event) {
    std::vector<BrokerEvent> events;
    events.push_back(std::move(event));
    return events;
}

struct ToEvents {
    std::vector<BrokerEvent> operator()(StreamMessage::Accounts& m) const {
        event::Accounts accounts;
        // The current account is converted only when present; every available account is converted
        // in order.
        if (m.current_account) accounts.current_account = account_from_wire(std::move(*m.current_account));
        accounts.available_accounts.reserve(m.available_accounts.size());
        for (auto& account : m.available_accounts) accounts.available_accounts.push_back(account_from_wire(std::move(account)));
        return one(std::move(accounts));
    }
    std::vector<BrokerEvent> operator()(StreamMessage::AccountSwitched& m) const {
        return one(event::AccountSwitched{std::move(m.account_id)});
    }
    std::vector<BrokerEvent> operator()(StreamMessage::AccountMetrics& m) const {
        return one(event::AccountMetrics{std::move(m.account_id), std::move(m.metrics)});
    }
    std::vector<BrokerEvent> operator()(StreamMessage::Orders& m) const {
        return one(event::Orders{std::move(m.account_id), std::move(m.orders)});
    }
    std::vector<BrokerEvent> operator()(StreamMessage::Positions& m) const {
        return one(event::Positions{std::move(m.account_id), std::move(m.positions)});
    }
    std::vector<BrokerEvent> operator()(StreamMessage::Instruments& m) const {
        return one(event::Instruments{std::move(m.instruments)});
    }
    // These three kinds all produce the same event type, so a consumer cannot tell them apart.
    std::vector<BrokerEvent> operator()(StreamMessage::Quote& m) const { return price_updates(std::move(m.quotes)); }
    std::vector<BrokerEvent> operator()(StreamMessage::Trade& m) const { return price_updates(std::move(m.quotes)); }
    std::vector<BrokerEvent> operator()(StreamMessage::Summary& m) const { return price_updates(std::move(m.quotes)); }
    std::vector<BrokerEvent> operator()(StreamMessage::ShortLocateDestinations& m) const {
        return one(event::ShortLocateDestinations{std::move(m.destinations)});
    }
    std::vector<BrokerEvent> operator()(StreamMessage::Other& m) const {
        // json_text runs only in debug mode; the body is cut to 200 characters by the format.
        if (ws_debug_enabled()) diag_line("[ws] Unhandled message type={} body={:.200}", m.type, json_text(m.body));
        return {};
    }
};

}  // namespace

// The variant is visited as a non-const lvalue of this local copy, which lets the overloads take
// references and move from them.
std::vector<BrokerEvent> message_to_events(StreamMessage message) { return std::visit(ToEvents{}, message.value); }

Account account_from_wire(DxTradeAccount account) {
    // The id is turned into text by value_to_string. The initializer is positional, so this list
    // must follow Account's member order.
    return Account{value_to_string(account.id),   std::move(account.account_code),      account.paper_money,
                   std::move(account.cash_type), std::move(account.trade_asset_types), std::move(account.currency)};
}

}  // namespace tallomir
