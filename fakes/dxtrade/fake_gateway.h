#pragma once
// A gateway in front of a plain fake back end, on 127.0.0.1, speaking plain HTTP/1.1 with keep-alive.
//
// Each request is passed on to the back end over a connection of its own, and the back end's answer comes
// back. For a route the test marks as failing, the gateway still passes the request on (the back end acts
// on it), then answers with its own error page in place of the back end's answer and closes the client's
// connection: what a gateway does when its upstream's answer went astray.
//
// A gateway's close races the client's next request on the kept connection. Whether the client sends into
// a connection already closing is timing; a failure that closes late makes it so every time.

#include "fake_dxtrade.h"

#include <boost/asio/ip/tcp.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tallomir::fake {

// The gateway's own answer in place of the back end's, after which it closes the connection.
struct GatewayFailure {
    int status = 502;
    // Whether the answer says "Connection: close" before the close, or the connection just ends after it.
    bool says_close = true;
    // The close comes late: after its page the gateway keeps the connection until the next request reaches
    // it, on this connection or another, then closes it unanswered. A client that sends its next request on
    // it has sent into a connection the gateway is closing; one that opened another finds this one closed
    // before that request's answer comes.
    bool closes_late = false;
};

class FakeGateway {
public:
    // `back_end` must be a plain (tls = false) fake.
    explicit FakeGateway(const FakeDxTrade& back_end);
    ~FakeGateway();
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:PORT" followed by the back end's base path

    // Every later request of `method` + `path` (path after the base path) fails this way.
    void fail(const std::string& method, const std::string& path, GatewayFailure failure);

    // Connections closed late so far (GatewayFailure::closes_late).
    std::size_t closed_late() const;

    void stop();  // idempotent

private:
    struct Impl;
    void accept_loop();
    void serve_connection(boost::asio::ip::tcp::socket& client);
    int hold_until_next_request();
    void close_when_next_request_comes(boost::asio::ip::tcp::socket& client, int waker);
    void next_request_came();

    const FakeDxTrade& back_end_;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable held_closed_;
    bool stopping_ = false;
    std::set<int> held_wakers_;  // an eventfd for each connection waiting to close late
    std::size_t closed_late_ = 0;
    std::map<std::string, GatewayFailure> failures_;
    std::set<int> open_fds_;
    std::vector<std::thread> threads_;
    std::thread accept_thread_;
};

}  // namespace tallomir::fake
