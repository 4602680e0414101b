// The WebSocket connection itself: the bounded closing handshake and redirects of the opening handshake,
// against small peers that misbehave on purpose.
#include "dxtrade/stream_socket.h"
#include "error.h"
#include "stream_test_support.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace tallomir {
namespace {
using Clock = std::chrono::steady_clock;
}  // namespace
}  // namespace tallomir

namespace tallomir {
namespace {

using namespace testing;

// A peer that accepts the stream and then never reads again, so a Close frame is never answered.
TEST(StreamClose, TheClosingHandshakeIsBounded) {
    fake::FakeDxTradeOptions options;
    options.tls = false;
    fake::FakeDxTrade server(options);
    std::atomic<bool> accepted{false};
    server.set_plain_upgrade_handler([&](boost::beast::tcp_stream stream, fake::FakeDxTrade::Request request) {
        boost::beast::websocket::stream<boost::beast::tcp_stream> ws(std::move(stream));
        boost::beast::error_code ec;
        ws.accept(request, ec);
        accepted = true;
        while (!server.stopping()) std::this_thread::sleep_for(10ms);
    });
    StreamOptions stream_options;
    stream_options.timings = fast_timings();
    auto socket = StreamSocket::open({stream_address(server.base_url()), stream_host(server.base_url()), {}},
                                     stream_options.trust, 2s);
    for (int i = 0; i < 100 && !accepted; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(accepted);
    const auto start = Clock::now();
    socket->close(300ms);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 1s);
    EXPECT_EQ(socket->read().kind, StreamReadKind::Error);
    server.stop();
}

}  // namespace
}  // namespace tallomir

namespace tallomir {
namespace {

using namespace testing;

// The opening handshake follows redirects (at most three); the session cookie stays with its host.
TEST(StreamOpenRedirects, FollowedUpToThree) {
    for (int redirects : {1, 3, 4}) {
        SCOPED_TRACE(redirects);
        fake::FakeDxTradeOptions options;
        options.tls = false;
        fake::FakeDxTrade server(options);
        std::mutex mutex;
        std::vector<std::string> targets;
        std::vector<std::string> cookies;
        server.set_plain_upgrade_handler([&](boost::beast::tcp_stream stream, fake::FakeDxTrade::Request request) {
            namespace http = boost::beast::http;
            std::size_t seen = 0;
            {
                std::lock_guard lock(mutex);
                targets.emplace_back(request.target());
                cookies.emplace_back(request[http::field::cookie]);
                seen = targets.size();
            }
            if (seen <= static_cast<std::size_t>(redirects)) {
                http::response<http::string_body> moved{http::status::found, 11};
                moved.set(http::field::location, "/client/connector" + std::to_string(seen));
                moved.prepare_payload();
                boost::beast::error_code ec;
                http::write(stream, moved, ec);
                return;
            }
            boost::beast::websocket::stream<boost::beast::tcp_stream> ws(std::move(stream));
            boost::beast::error_code ec;
            ws.accept(request, ec);
            boost::beast::flat_buffer buffer;
            ws.read(buffer, ec);  // until the client closes
        });
        const StreamRequest request{stream_address(server.base_url()), stream_host(server.base_url()),
                                    {{"Cookie", "DXSESSION=s1"}}};
        if (redirects > 3) {
            EXPECT_THROW(StreamSocket::open(request, {}, 2s), CoreError);
        } else {
            auto socket = StreamSocket::open(request, {}, 2s);
            socket->close(500ms);
            std::lock_guard lock(mutex);
            ASSERT_EQ(targets.size(), static_cast<std::size_t>(redirects) + 1);
            EXPECT_EQ(targets.back(), "/client/connector" + std::to_string(redirects));
            EXPECT_EQ(cookies.back(), "DXSESSION=s1");  // same host: the cookie goes along
        }
        server.stop();
    }
}

}  // namespace
}  // namespace tallomir
