#pragma once
// The fake broker peers of the end-to-end host: the fake DXtrade back end with a stream that the tests
// drive, and the fake TWS gateway with its paper account. Both run in this process on 127.0.0.1.

#include "fake_dxtrade.h"
#include "fake_stream.h"
#include "fake_tws.h"
#include "paper_account.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tallomir::e2e {

struct DxPeerOptions {
    bool tls = false;
    std::vector<std::string> live_accounts;          // accounts that the stream reports with paperMoney false
    std::chrono::milliseconds quote_period{200};     // a QUOTE frame this often (0: none)
};

// The DXtrade back end and its stream. Every stream connection first sends the account synchronisation,
// then a steady QUOTE frame and whatever the tests queue for the newest connection.
class DxPeer {
public:
    explicit DxPeer(DxPeerOptions options);
    ~DxPeer();

    std::string base_url() const { return server_.base_url(); }
    const std::string& ca_pem() const { return server_.ca_pem(); }
    const fake::FakeDxTradeOptions& server_options() const { return server_.options(); }
    fake::FakeDxTrade& server() { return server_; }

    // Queues one frame of envelopes ({type, accountId, body}) for the newest stream connection.
    void send(const nlohmann::json& messages);
    // A server close of the newest stream connection.
    void close_stream();
    // The newest stream connection passes no more bytes either way (a network drop); TCP stays open.
    void black_hole_stream();
    std::size_t stream_count() const { return stream_.connection_count(); }
    // Waits until the newest stream connection has ended (the client closed it or it dropped).
    bool wait_stream_end(std::chrono::milliseconds timeout) const;
    std::string tracking_id() const;
    // Requests recorded for `path` (after the base path), as {method, target, body} objects.
    nlohmann::json requests(const std::string& path) const;
    // Waits until `count` requests to `path` were recorded; gives them.
    nlohmann::json wait_requests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;
    // Adds `order` (an order as the ORDERS message carries it) to what the synchronisation of `account`
    // reports from the next stream connection on: an order the back end already holds at connect.
    void hold_order(const std::string& account, const nlohmann::json& order);
    // One scripted answer for the next request of `method` + `path`.
    void script(const std::string& method, const std::string& path, int status, const std::string& body);

private:
    struct Action {
        enum class Kind { Frame, Close, BlackHole } kind;
        std::string frame;
    };
    void run_session(fake::StreamSession& session);

    // The session threads use everything above the server until the stream has ended them, so these are
    // declared first and destroyed last.
    DxPeerOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::size_t newest_ = 0;
    std::deque<Action> actions_;
    std::vector<std::string> tracking_ids_;

    fake::FakeDxTrade server_;
    fake::FakeStream stream_;  // declared after the server it serves
};

// The fake TWS gateway with its own paper account (paper_account.h), whose orders rest until a test moves
// them on.
class TwsPeer {
public:
    TwsPeer();

    std::string address() const { return "127.0.0.1:" + std::to_string(fake_.port()); }
    fake_tws::FakeTws& fake() { return fake_; }

    nlohmann::json placed_orders() const;
    nlohmann::json wait_placed(std::size_t count, std::chrono::milliseconds timeout);
    void push_status(const nlohmann::json& args);
    void set_positions(const nlohmann::json& rows);
    // Working orders TWS holds besides the ones placed here ({order_id, account, symbol, action, quantity,
    // lmt_price}), each listed in every open-orders answer as Submitted.
    void set_open_orders(const nlohmann::json& orders);
    void set_cancel_reaction(const std::string& reaction);
    void set_order_reaction(const std::string& reaction);
    // Sessions, open sessions, and the cancels, open-orders, positions and executions requests received.
    nlohmann::json summary() const;

private:
    fake_tws::FakeTws fake_;
};

}  // namespace tallomir::e2e
