// The WebSocket connection itself: the bounded closing handshake and redirects of the opening handshake,
// against small peers that misbehave on purpose.
#include "dxtrade/stream_socket.h"
#include "error.h"
#include "eventually.h"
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

// The upgrade handlers' two answers: a redirect, or the stream kept until the client closes it.
void answer_redirect(boost::beast::tcp_stream& stream, const std::string& location) {
    namespace http = boost::beast::http;
    http::response<http::string_body> moved{http::status::found, 11};
    moved.set(http::field::location, location);
    moved.prepare_payload();
    boost::beast::error_code ec;
    http::write(stream, moved, ec);
}

void accept_until_closed(boost::beast::tcp_stream stream, const fake::FakeDxTrade::Request& request) {
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws(std::move(stream));
    boost::beast::error_code ec;
    ws.accept(request, ec);
    boost::beast::flat_buffer buffer;
    ws.read(buffer, ec);
}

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
                                     stream_options.trust, 30s);
    ASSERT_TRUE(test::eventually([&] { return accepted.load(); }, 5s));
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
                answer_redirect(stream, "/client/connector" + std::to_string(seen));
                return;
            }
            accept_until_closed(std::move(stream), request);
        });
        const StreamRequest request{stream_address(server.base_url()), stream_host(server.base_url()),
                                    {{"Cookie", "DXSESSION=s1"}}};
        if (redirects > 3) {
            // Refused for the redirect count itself, not for running out of time on the way.
            try {
                StreamSocket::open(request, {}, 30s);
                ADD_FAILURE() << "a fourth redirect was followed";
            } catch (const CoreError& error) {
                EXPECT_EQ(error.detail(), "Too many redirects");
            }
            std::lock_guard lock(mutex);
            EXPECT_EQ(targets.size(), 4u);  // the fourth redirect is answered but not followed
        } else {
            auto socket = StreamSocket::open(request, {}, 30s);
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

namespace tallomir {
namespace {

using namespace testing;

// Unencrypted redirects stay on this machine, as plain http:// does; nothing is sent to the other host.
TEST(StreamOpenRedirects, PlainOnlyToThisMachine) {
    struct Case {
        std::string location;
        std::string error;  // empty: followed
    };
    const Case cases[] = {
        {"ws://dx.example.com/client/connector", "Refused a redirect to plain ws:// on another host: ws://dx.example.com/client/connector"},
        {"http://10.0.0.7:8080/c", "Refused a redirect to plain ws:// on another host: ws://10.0.0.7:8080/c"},
        // Schemes compare without regard to case.
        {"WS://dx.example.com/c", "Refused a redirect to plain ws:// on another host: WS://dx.example.com/c"},
        {"/client/connector1", ""},
        {"HTTP://127.0.0.1:PORT/client/connector1", ""},
        {"Ws://127.0.0.1:PORT/client/connector1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        fake::FakeDxTradeOptions options;
        options.tls = false;
        fake::FakeDxTrade server(options);
        std::string location = c.location;
        if (const auto port = location.find("PORT"); port != std::string::npos)
            location.replace(port, 4, std::to_string(server.port()));
        std::atomic<int> seen{0};
        server.set_plain_upgrade_handler([&](boost::beast::tcp_stream stream, fake::FakeDxTrade::Request request) {
            if (seen++ == 0) {
                answer_redirect(stream, location);
                return;
            }
            accept_until_closed(std::move(stream), request);
        });
        const StreamRequest request{stream_address(server.base_url()), stream_host(server.base_url()), {}};
        if (c.error.empty()) {
            StreamSocket::open(request, {}, 30s)->close(500ms);
            EXPECT_EQ(seen, 2);
        } else {
            try {
                StreamSocket::open(request, {}, 30s);
                ADD_FAILURE() << "followed";
            } catch (const CoreError& error) {
                EXPECT_EQ(error.fmt(), "WebSocket error: " + c.error);
            }
            EXPECT_EQ(seen, 1);
        }
        server.stop();
    }
}

}  // namespace
}  // namespace tallomir

namespace tallomir {
namespace {

// The order list of a big account comes as one message of megabytes; the read buffer does not keep that size
// for the rest of the connection, and both that message and the small ones after it arrive whole.
TEST(StreamRead, ALargeMessageLeavesNoLargeBuffer) {
    const std::string large(4 * 1024 * 1024, 'x');  // before the server, whose handler reads it
    fake::FakeDxTradeOptions options;
    options.tls = false;
    fake::FakeDxTrade server(options);
    server.set_plain_upgrade_handler([&](boost::beast::tcp_stream stream, fake::FakeDxTrade::Request request) {
        boost::beast::websocket::stream<boost::beast::tcp_stream> ws(std::move(stream));
        boost::beast::error_code ec;
        ws.accept(request, ec);
        ws.text(true);
        for (const std::string& message : {std::string("{\"small\":1}"), large, std::string("{\"small\":2}")}) {
            ws.write(boost::asio::buffer(message), ec);
        }
        boost::beast::flat_buffer buffer;
        ws.read(buffer, ec);  // until the client goes
    });
    auto socket = StreamSocket::open({stream_address(server.base_url()), stream_host(server.base_url()), {}}, {},
                                     30s);
    socket->set_read_timeout(30s);
    EXPECT_EQ(socket->read().data, "{\"small\":1}");
    const StreamRead read_large = socket->read();
    EXPECT_EQ(read_large.kind, StreamReadKind::Text);
    EXPECT_TRUE(read_large.data == large) << "the large message arrived with " << read_large.data.size() << " bytes";
    EXPECT_LE(socket->read_buffer_capacity(), StreamSocket::kKeptReadBuffer);
    EXPECT_EQ(socket->read().data, "{\"small\":2}");
    EXPECT_LE(socket->read_buffer_capacity(), StreamSocket::kKeptReadBuffer);
    socket->close(500ms);
    server.stop();
}

}  // namespace
}  // namespace tallomir
