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

    const auto send_one = [&](Order order) {
        return events.send(BrokerEvent{event::Orders{client->account(), {std::move(order)}}});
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
            if (open != open_orders.end()) sent = send_one(convert_ibkr_order(open->second, &stored->second));
        } else if (auto* open = std::get_if<tws::OpenOrder>(&*item)) {
            const auto key = ibkr_order_key(*open);
            const auto stored = open_orders.insert_or_assign(key, std::move(*open)).first;
            const auto status = statuses.find(key);
            sent = send_one(convert_ibkr_order(stored->second, status != statuses.end() ? &status->second : nullptr));
        }
        // Executions, commission reports and notices change no order.
        if (!sent) return;
    }
}

void run_order_stream(Sender<BrokerEvent> events, tws::Subscription<tws::OrderUpdate> order_updates,
                      std::shared_ptr<IbkrClient> client, std::shared_ptr<std::atomic<bool>> shutdown) {
    run_order_update_loop(std::move(order_updates), client, events, shutdown);
    diag_line("[ibkr] order stream thread exited");
}

}  // namespace tallomir
