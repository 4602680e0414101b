#include "ibkr/event_stream.h"

#include "diag.h"
#include "error.h"
#include "ibkr/account_summary.h"
#include "ibkr/order_stream.h"
#include "ibkr/positions_orders.h"
#include "ibkr/text_rules.h"
#include "stream_end.h"

#include <fmt/format.h>
#include <system_error>
#include <thread>

namespace tallomir {

IbkrEventStream::IbkrEventStream(tws::Subscription<tws::OrderUpdate> order_updates, std::shared_ptr<IbkrClient> client,
                                 std::shared_ptr<std::atomic<bool>> shutdown)
    : order_updates_(std::move(order_updates)), client_(std::move(client)), shutdown_(std::move(shutdown)) {}

IbkrEventStream::~IbkrEventStream() {
    if (order_updates_ && client_) client_->pnl_feed().close();
}

Receiver<BrokerEvent> IbkrEventStream::start() {
    if (!order_updates_) throw CoreError::config("IBKR event stream already started");
    auto [events, receiver] = make_channel<BrokerEvent>();
    client_->attach_events(events);
    try {
        std::thread(run_position_poller, std::move(events), std::move(*order_updates_), client_, shutdown_).detach();
    } catch (const std::system_error& error) {
        client_->detach_events();
        throw CoreError::config(fmt::format("Failed to start the position poller: {}", error.what()));
    }
    order_updates_.reset();
    return std::move(receiver);
}

std::optional<std::string> IbkrEventStream::end_reason() const {
    if (shutdown_->load()) return std::nullopt;
    std::shared_ptr<tws::Client> tws_client;
    try {
        tws_client = client_->current_client();
    } catch (const CoreError&) {
        return std::nullopt;
    }
    const std::optional<tws::ConnectionEnd> end = tws_client->connection_end();
    if (!end) return std::nullopt;
    switch (end->cause) {
        case tws::ConnectionEnd::Cause::Closed: return std::nullopt;
        case tws::ConnectionEnd::Cause::PeerClosed: return std::string(kBrokerClosedReason);
        case tws::ConnectionEnd::Cause::Silent: {
            const tws::Timings& timings = tws_client->timings();
            return no_data_reason(timings.keep_alive_idle + timings.keep_alive_answer);
        }
        case tws::ConnectionEnd::Cause::Failed: break;
    }
    return end->text;
}

AccountMetrics pnl_metrics(const tws::PnL& pnl, const std::optional<AccountMetrics>& summary) {
    AccountMetrics metrics;
    if (summary) {
        metrics.available_funds = summary->available_funds;
        metrics.equity = summary->equity;
        metrics.initial_margin = summary->initial_margin;
        metrics.maintenance_margin = summary->maintenance_margin;
        metrics.net_liquidation = summary->net_liquidation;
        metrics.cash_without_loan = summary->cash_without_loan;
        metrics.stock_buying_power = summary->stock_buying_power;
    }
    // TWS marks a figure it does not have with the largest double.
    metrics.open_pl = tws_double(pnl.unrealized);
    metrics.day_closed_pl = tws_double(pnl.realized).value_or(0.0);
    metrics.day_net_pl = tws_double(pnl.daily);
    return metrics;
}

namespace {

// Starts a detached helper thread; a refusal of the system is reported on standard error.
template <typename... Args>
void start_detached(const char* name, Args&&... args) {
    try {
        std::thread(std::forward<Args>(args)...).detach();
    } catch (const std::system_error& error) {
        diag_line("[ibkr] failed to start the {} thread: {}", name, error.what());
    }
}

// What the poller does next: poll the positions when their period is up, or what was asked out of turn.
struct PollerTurn {
    bool stop = false;
    bool positions = false;
    bool open_orders = false;
};

// Waits in steps until the next poll or an ask; stops as soon as the flag is set or the connection is gone.
PollerTurn wait_for_turn(const IbkrClient& client, const std::atomic<bool>& shutdown,
                         std::chrono::steady_clock::time_point next_poll) {
    const auto step = std::max(client.timings().poll_step, std::chrono::milliseconds(1));
    while (true) {
        if (shutdown.load()) return {.stop = true};
        try {
            if (!client.current_client()->is_connected()) return {.stop = true};
        } catch (const CoreError&) {
            return {.stop = true};
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_poll) return {.positions = true};
        const FollowUps::Asked asked = client.follow_ups().take(std::min(next_poll, now + step));
        if (asked.any()) return {.positions = asked.positions, .open_orders = asked.open_orders};
    }
}

}  // namespace

void run_position_poller(Sender<BrokerEvent> events, tws::Subscription<tws::OrderUpdate> order_updates,
                         std::shared_ptr<IbkrClient> client, std::shared_ptr<std::atomic<bool>> shutdown) {
    start_detached("order stream", run_order_stream, events, std::move(order_updates), client, shutdown);
    start_detached("P&L stream", run_pnl_stream, events, client);

    auto next_poll = std::chrono::steady_clock::now() + client->timings().poll_period;
    while (true) {
        const PollerTurn turn = wait_for_turn(*client, *shutdown, next_poll);
        if (turn.stop) break;
        std::shared_ptr<tws::Client> tws_client;
        try {
            tws_client = client->current_client();
        } catch (const CoreError&) {
            break;
        }
        if (turn.open_orders) {
            // The answer goes on, with the time it was asked when it is whole: an order reported working
            // before then that it lacks has ended, though TWS may never say so on its own.
            try {
                if (!events.send(BrokerEvent{client->get_orders()})) break;  // with the orders of ours it settles
            } catch (const CoreError&) {
                // the fetcher has said why
            }
        }
        if (!turn.positions) continue;
        next_poll = std::chrono::steady_clock::now() + client->timings().poll_period;
        event::Positions positions;
        try {
            positions = fetch_ibkr_positions(tws_client, client->account());
        } catch (const CoreError&) {
            continue;  // the fetcher has said why; an empty list would wipe the shown positions
        }
        if (!events.send(BrokerEvent{std::move(positions)})) break;
    }
    client->detach_events();
    diag_line("[ibkr] position polling thread exited");
}

void run_pnl_stream(Sender<BrokerEvent> events, std::shared_ptr<IbkrClient> client) {
    PnlFeed& feed = client->pnl_feed();
    while (true) {
        auto polled = feed.poll();
        if (std::holds_alternative<PnlFeed::Ended>(polled)) break;
        if (std::holds_alternative<PnlFeed::Idle>(polled)) {
            std::this_thread::sleep_for(client->timings().idle_sleep);
            continue;
        }
        auto& update = std::get<PnlFeed::Update>(polled);
        std::shared_ptr<tws::Client> tws_client;
        try {
            tws_client = client->current_client();
        } catch (const CoreError&) {
            break;
        }
        const auto summary = fetch_account_summary(tws_client, update.account_id);
        if (!events.send(BrokerEvent{event::AccountMetrics{update.account_id, pnl_metrics(update.pnl, summary)}})) {
            break;
        }
    }
    feed.close();
    diag_line("[ibkr] P&L stream thread exited");
}

}  // namespace tallomir
