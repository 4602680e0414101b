#include "ibkr/order_stream.h"

#include "diag.h"
#include "error.h"
#include "ibkr/order_conversion.h"

#include <map>
#include <thread>

namespace tallomir {

namespace {

// False when the TWS connection is gone (closed, lost, or taken out by disconnect).
bool connection_alive(const IbkrClient& client) {
    try {
        return client.current_client()->is_connected();
    } catch (const CoreError&) {
        return false;
    }
}

// Inactive (TWS's word for a refused order) and Cancelled end an order whose open order never came.
bool ends_unseen_order(const std::string& tws_status) {
    return tws_status == "Inactive" || tws_status == "Cancelled" || tws_status == "ApiCancelled";
}

// A refused order stays REJECTED with its reason, whatever status TWS sends after the refusal.
Order with_refusal(Order order, tws::OrderId order_id, const std::map<tws::OrderId, std::string>& refusals) {
    const auto reason = refusals.find(order_id);
    if (reason != refusals.end() && (order.status == "REJECTED" || order.status == "CANCELLED")) {
        order.status = "REJECTED";
        order.reject_reason = reason->second;
    }
    return order;
}

}  // namespace

void run_order_update_loop(tws::Subscription<tws::OrderUpdate> order_updates, const std::shared_ptr<IbkrClient>& client,
                           const Sender<BrokerEvent>& events, const std::shared_ptr<std::atomic<bool>>& shutdown) {
    // The latest open order and the latest status seen of each order, for the whole connection.
    std::map<IbkrOrderKey, tws::OpenOrder> open_orders;
    std::map<IbkrOrderKey, tws::OrderStatus> statuses;
    // Why TWS refused an order this client placed, by order id.
    std::map<tws::OrderId, std::string> refusals;

    const auto send_one = [&](Order order) {
        return events.send(BrokerEvent{event::Orders{client->account(), {std::move(order)}}});
    };
    // An order of ours that TWS refused before any open order of it: built from what was sent, so that
    // the refusal reaches the page and the order log instead of vanishing.
    const auto unseen_order = [&](tws::OrderId order_id, std::string status) -> std::optional<Order> {
        if (open_orders.count(ibkr_order_key(order_id, 0)) > 0) return std::nullopt;
        auto order = client->placed_order(order_id);
        if (!order) return std::nullopt;
        order->status = std::move(status);
        return with_refusal(std::move(*order), order_id, refusals);
    };

    while (!shutdown->load()) {
        auto item = order_updates.try_next();
        if (!item) {
            if (order_updates.ended() || !connection_alive(*client)) return;
            std::this_thread::sleep_for(client->timings().idle_sleep);
            continue;
        }
        bool sent = true;
        if (auto* status = std::get_if<tws::OrderStatus>(&*item)) {
            const auto key = ibkr_order_key(*status);
            const auto stored = statuses.insert_or_assign(key, std::move(*status)).first;
            const auto open = open_orders.find(key);
            if (open != open_orders.end()) {
                sent = send_one(with_refusal(convert_ibkr_order(open->second, &stored->second),
                                             open->second.order_id, refusals));
            } else if (ends_unseen_order(stored->second.status)) {
                // TWS may refuse an order with a status alone, no open order ever coming.
                const auto& status_item = stored->second;
                if (auto order = unseen_order(status_item.order_id, map_ibkr_status(status_item.status))) {
                    sent = send_one(std::move(*order));
                }
            }
        } else if (auto* open = std::get_if<tws::OpenOrder>(&*item)) {
            const auto key = ibkr_order_key(*open);
            const auto stored = open_orders.insert_or_assign(key, std::move(*open)).first;
            const auto status = statuses.find(key);
            sent = send_one(with_refusal(
                convert_ibkr_order(stored->second, status != statuses.end() ? &status->second : nullptr),
                stored->second.order_id, refusals));
        } else if (auto* notice = std::get_if<tws::Notice>(&*item)) {
            if (notice->id > 0 && tws::refuses_order(notice->code) && client->placed_order(notice->id)) {
                refusals.insert_or_assign(notice->id, notice->message);
                if (auto order = unseen_order(notice->id, "REJECTED")) sent = send_one(std::move(*order));
            }
        }
        // Executions and commission reports change no order.
        if (!sent) return;
    }
}

void run_order_stream(Sender<BrokerEvent> events, tws::Subscription<tws::OrderUpdate> order_updates,
                      std::shared_ptr<IbkrClient> client, std::shared_ptr<std::atomic<bool>> shutdown) {
    run_order_update_loop(std::move(order_updates), client, events, shutdown);
    diag_line("[ibkr] order stream thread exited");
}

}  // namespace tallomir
