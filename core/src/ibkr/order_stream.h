#pragma once
// The order-update thread: every open-order report, and every status of an order whose open order has
// been seen, becomes one Orders event holding just that order, under the current account. An order this
// client placed that TWS refuses (an error notice for its id, or an Inactive / Cancelled status with no
// open order) becomes an event too, built from what was sent: REJECTED with TWS's reason.

#include "ibkr/ibkr_client.h"
#include "model/broker_event.h"
#include "tws/client.h"
#include "util/channel.h"

#include <atomic>
#include <memory>

namespace tallomir {

// Runs until the shutdown flag is set, the connection is gone, or a send fails (the receiver is gone).
void run_order_update_loop(tws::Subscription<tws::OrderUpdate> order_updates, const std::shared_ptr<IbkrClient>& client,
                           const Sender<BrokerEvent>& events, const std::shared_ptr<std::atomic<bool>>& shutdown);

// Body of the order-update thread: the loop, then its exit line.
void run_order_stream(Sender<BrokerEvent> events, tws::Subscription<tws::OrderUpdate> order_updates,
                      std::shared_ptr<IbkrClient> client, std::shared_ptr<std::atomic<bool>> shutdown);

}  // namespace tallomir
