#pragma once
// The Interactive Brokers event source: the position poller, which starts the order-update thread and
// the P&L thread; all three feed one channel and each writes one exit line when it ends.

#include "broker.h"
#include "ibkr/ibkr_client.h"
#include "tws/client.h"

#include <atomic>
#include <memory>
#include <optional>

namespace tallomir {

class IbkrEventStream final : public EventStream {
public:
    IbkrEventStream(tws::Subscription<tws::OrderUpdate> order_updates, std::shared_ptr<IbkrClient> client,
                    std::shared_ptr<std::atomic<bool>> shutdown);
    // Dropped without being started: both subscriptions are released (the P&L one cancelled with TWS).
    ~IbkrEventStream() override;

    // Creates the channel and starts the poller. Throws CoreError when the thread cannot be started.
    Receiver<BrokerEvent> start() override;

    // Why the TWS connection ended, unless the broker's disconnect ended it.
    std::optional<std::string> end_reason() const override;

private:
    std::optional<tws::Subscription<tws::OrderUpdate>> order_updates_;
    std::shared_ptr<IbkrClient> client_;
    std::shared_ptr<std::atomic<bool>> shutdown_;
};

// The AccountMetrics of a P&L update laid over a fresh account summary (which may be absent).
AccountMetrics pnl_metrics(const tws::PnL& pnl, const std::optional<AccountMetrics>& summary);

void run_position_poller(Sender<BrokerEvent> events, tws::Subscription<tws::OrderUpdate> order_updates,
                         std::shared_ptr<IbkrClient> client, std::shared_ptr<std::atomic<bool>> shutdown);

void run_pnl_stream(Sender<BrokerEvent> events, std::shared_ptr<IbkrClient> client);

}  // namespace tallomir
