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

}  // namespace

void run_order_update_loop(tws::Subscription<tws::OrderUpdate> order_updates, const std::shared_ptr<IbkrClient>& client,
                           const Sender<BrokerEvent>& events, const std::shared_ptr<std::atomic<bool>>& shutdown) {
    // The latest open order and the latest status seen of each order, for the whole connection.
    std::map<IbkrOrderKey, tws::OpenOrder> open_orders;
    std::map<IbkrOrderKey, tws::OrderStatus> statuses;
    OrderWords& words = client->order_words();

    const auto send_one = [&](Order order) {
        return events.send(BrokerEvent{event::Orders{client->account(), {std::move(order)}}});
    };
    const auto known = [&](tws::OrderId order_id) {
        return open_orders.count(ibkr_order_key(order_id, 0)) > 0 || client->placed_order(order_id).has_value();
    };
    // An order of ours that TWS refused before any open order of it: built from what was sent, so that
    // the refusal reaches the page and the order log instead of vanishing.
    const auto unseen_order = [&](tws::OrderId order_id, std::string status) -> std::optional<Order> {
        if (open_orders.count(ibkr_order_key(order_id, 0)) > 0) return std::nullopt;
        auto order = client->placed_order(order_id);
        if (!order) return std::nullopt;
        order->status = std::move(status);
        return words.applied_to(std::move(*order), order_id);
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
            client->note_report(status->order_id, status->perm_id, status);
            const auto key = ibkr_order_key(*status);
            const auto stored = statuses.insert_or_assign(key, std::move(*status)).first;
            const auto open = open_orders.find(key);
            if (open != open_orders.end()) {
                sent = send_one(words.applied_to(convert_ibkr_order(open->second, &stored->second),
                                                 open->second.order_id));
            } else if (tws::ends_unfilled_order(stored->second.status) && stored->second.filled == 0.0) {
                // TWS may refuse an order with a status alone, no open order ever coming: an order that
                // ends before it ever worked was refused, as the place said.
                if (auto order = unseen_order(stored->second.order_id, "REJECTED")) sent = send_one(std::move(*order));
            }
        } else if (auto* open = std::get_if<tws::OpenOrder>(&*item)) {
            client->note_report(open->order_id, open->order.perm_id, nullptr);
            const auto key = ibkr_order_key(*open);
            const auto stored = open_orders.insert_or_assign(key, std::move(*open)).first;
            const auto status = statuses.find(key);
            sent = send_one(words.applied_to(
                convert_ibkr_order(stored->second, status != statuses.end() ? &status->second : nullptr),
                stored->second.order_id));
        } else if (auto* notice = std::get_if<tws::Notice>(&*item)) {
            // A cancel's answers go to the cancel; request ids and other clients' orders are none of ours.
            // A notice about an order TWS keeps changes nothing by itself: it is the note of the order's
            // next report (TWS sends it before the open order of a new order).
            if (notice->id > 0 && !tws::answers_cancel(notice->code) && known(notice->id)) {
                words.note(notice->id, notice->message, tws::refuses_order(notice->code));
                if (tws::refuses_order(notice->code)) {
                    if (auto order = unseen_order(notice->id, "REJECTED")) sent = send_one(std::move(*order));
                }
            }
        } else if (std::holds_alternative<tws::Execution>(*item)) {
            // Unasked, TWS reports only the executions of this client's orders: a position of ours has moved.
            // The poller reads the positions now rather than at its next period, so that a closed position
            // leaves the list at once.
            client->follow_ups().ask_for_positions();
        }
        // Commission reports change no order.
        if (!sent) return;
    }
}

void run_order_stream(Sender<BrokerEvent> events, tws::Subscription<tws::OrderUpdate> order_updates,
                      std::shared_ptr<IbkrClient> client, std::shared_ptr<std::atomic<bool>> shutdown) {
    run_order_update_loop(std::move(order_updates), client, events, shutdown);
    diag_line("[ibkr] order stream thread exited");
}

}  // namespace tallomir
