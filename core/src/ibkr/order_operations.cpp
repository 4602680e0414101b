// Placing and cancelling orders through TWS.

#include "error.h"
#include "ibkr/ibkr_client.h"
#include "ibkr/order_conversion.h"
#include "ibkr/stock_contract.h"
#include "ibkr/text_rules.h"

#include <cmath>
#include <fmt/format.h>

namespace tallomir {

tws::Contract stock_contract(const std::string& symbol) {
    tws::Contract contract;
    contract.symbol = symbol;
    contract.sec_type = "STK";
    contract.exchange = "SMART";
    contract.currency = "USD";
    return contract;
}

std::string IbkrClient::place_order(const std::string& symbol, const std::string& side,
                                    const std::string& order_type, double quantity, std::optional<double> price,
                                    const std::string& tif, const std::optional<std::string>&,
                                    const std::optional<std::string>&) const {
    // Everything that can be refused is refused before the client is needed.
    const tws::Contract contract = stock_contract(symbol);
    tws::Order order;
    order.action = side == "BUY" ? "BUY" : "SELL";
    if (order_type == "MARKET") {
        order.order_type = "MKT";  // a price given with it is dropped
    } else if (order_type == "LIMIT") {
        if (!price) throw CoreError::config("Limit price required for LIMIT orders");
        if (!std::isfinite(*price)) throw CoreError::config(fmt::format("Invalid limit price: {}", *price));
        order.order_type = "LMT";
        order.lmt_price = *price;
    } else {
        throw CoreError::config(fmt::format("Unsupported order type: {}", order_type));
    }
    if (!std::isfinite(quantity) || quantity <= 0.0) {
        throw CoreError::config(fmt::format("Invalid quantity: {}", quantity));
    }
    order.total_quantity = quantity;
    order.tif = (tif == "GTC" || tif == "IOC") ? tif : "DAY";
    order.account = account();

    const auto client = current_client();
    const tws::OrderId order_id = client->next_order_id();
    {
        // Known before TWS can answer, so that a refusal arriving at once still finds the order.
        std::lock_guard lock(placed_mutex_);
        placed_.insert_or_assign(order_id, make_placed_ibkr_order(order_id, contract, order));
    }
    tws::PlaceOutcome outcome;
    try {
        outcome = client->place_order(order_id, contract, order,
                                      std::chrono::steady_clock::now() + timings_.order_first_word);
    } catch (const tws::TwsError& error) {
        if (error.kind() == tws::TwsError::Kind::ConnectionLost) {
            throw outcome_unknown(fmt::format("Order {} status unknown: {}; check the orders list", order_id,
                                              error.what()),
                                  order_id);
        }
        throw CoreError::config(fmt::format("Failed to place order: {}", error.what()));
    }
    switch (outcome.kind) {
    case tws::PlaceOutcome::Kind::Refused:
        // The gateway's own words, as they are: a refusal is no fault of the settings.
        if (outcome.refusal) throw CoreError::order(fmt::format("Order rejected: {}", outcome.refusal->message));
        throw CoreError::order(fmt::format("Order rejected: TWS reports the order {}", outcome.refusing_status));
    case tws::PlaceOutcome::Kind::NoWord:
        // The order went out; whatever TWS says of it later reaches the orders list through the order updates.
        throw outcome_unknown(
            fmt::format("Order {} sent; TWS has not confirmed it yet \u2014 check the orders list", order_id),
            order_id);
    case tws::PlaceOutcome::Kind::Accepted:
        break;
    }
    // Notices that came with it reach the order's row through the order updates.
    return fmt::format("Order {} submitted", order_id);
}

std::string IbkrClient::cancel_order(const std::string&, const std::string& order_chain_id) const {
    const auto order_id = parse_order_id(order_chain_id);
    if (!order_id) throw CoreError::config(fmt::format("Invalid order ID: {}", order_chain_id));
    const auto client = current_client();
    tws::Subscription<tws::CancelReply> replies;
    try {
        replies = client->cancel_order(*order_id);
    } catch (const tws::TwsError& error) {
        throw CoreError::config(fmt::format("Failed to cancel order: {}", error.what()));
    }

    // Success only once TWS confirms: a Cancelled / ApiCancelled status or notice 202. Any other notice
    // about the order is its answer when no confirmation follows (10147 not found, 10148 not cancellable...).
    std::optional<std::string> refusal;
    const auto deadline = std::chrono::steady_clock::now() + timings_.cancel_confirmation;
    while (auto reply = replies.next(deadline)) {
        if (const auto* status = std::get_if<tws::OrderStatus>(&*reply)) {
            if (status->status == "Cancelled" || status->status == "ApiCancelled") {
                return fmt::format("Order {} cancelled", *order_id);
            }
        } else {
            const auto& notice = std::get<tws::Notice>(*reply);
            if (notice.code == 202) return fmt::format("Order {} cancelled", *order_id);
            refusal = notice.message;
        }
    }
    if (replies.ended()) {
        if (refusal) throw CoreError::config(fmt::format("Failed to cancel order: {}", *refusal));
        if (auto error = replies.error()) {
            // The cancel went out before the line died: TWS may well have done it.
            if (error->kind() == tws::TwsError::Kind::ConnectionLost) {
                throw outcome_unknown(fmt::format("Cancel of order {} status unknown: {}; check the orders list",
                                                  *order_id, error->what()));
            }
            throw CoreError::config(fmt::format("Failed to cancel order: {}", error->what()));
        }
    }
    // Silence is no refusal: TWS is often slow to confirm a cancel it has done.
    throw outcome_unknown(
        fmt::format("Cancel of order {} sent; TWS has not confirmed it yet \u2014 check the orders list", *order_id));
}

CoreError IbkrClient::outcome_unknown(std::string text, std::optional<tws::OrderId> placed) const {
    // TWS answers a request for the open orders even when it said nothing of the order itself; the poller
    // hands the whole answer on, and an order of ours missing from it may show in the executions.
    if (placed) {
        std::lock_guard lock(placed_mutex_);
        unknown_outcomes_.insert(*placed);
    }
    follow_ups_.ask_for_open_orders();
    return CoreError::order_outcome_unknown(std::move(text));
}

}  // namespace tallomir
