#include "page_host.h"

#include "app_context.h"

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

namespace tallomir::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

http::response<http::string_body> get(std::uint16_t port, const std::string& target) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response;
}

// A page's end of the WebSocket.
class PageSocket {
public:
    PageSocket(std::uint16_t port, const std::string& origin = "") : socket_(io_) {
        tcp::socket tcp_socket(io_);
        tcp_socket.connect({asio::ip::make_address("127.0.0.1"), port});
        socket_.next_layer() = std::move(tcp_socket);
        socket_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
            if (!origin.empty()) request.set(http::field::origin, origin);
        }));
        socket_.handshake("127.0.0.1", "/__tallomir_ws");
    }
    void send(const json& message) { socket_.write(asio::buffer(message.dump())); }
    json receive() {
        beast::flat_buffer buffer;
        socket_.read(buffer);
        return json::parse(beast::buffers_to_string(buffer.data()));
    }

private:
    asio::io_context io_;
    websocket::stream<tcp::socket> socket_;
};

struct Host {
    shell::AppHandle app;
    PageHost host{build_app_context(), app.core()};

    Host() {
        app.core()->set_handler([](shell::InvokeMessage&& message) {
            if (message.command == "echo") {
                message.reply.resolve(message.args.dump());
            } else if (message.command == "fail") {
                message.reply.reject("plain failure");
            } else {
                return false;
            }
            return true;
        });
    }
};

TEST(PageHostTest, ServesThePageWithThePolicyAndTheBridgeFirst) {
    Host h;
    const auto page = get(h.host.port(), "/");
    EXPECT_EQ(page.result(), http::status::ok);
    EXPECT_EQ(page["Content-Security-Policy"], "default-src 'self'; style-src 'self' 'unsafe-inline';");
    const auto bridge = page.body().find("<script src=\"/__tallomir_bridge.js\"></script>");
    ASSERT_NE(bridge, std::string::npos);
    EXPECT_LT(bridge, page.body().find("main.js"));
    EXPECT_EQ(get(h.host.port(), "/main.js")[http::field::content_type], "text/javascript");
    EXPECT_NE(get(h.host.port(), "/__tallomir_bridge.js").body().find("__TALLOMIR__"), std::string::npos);
    const auto missing = get(h.host.port(), "/../../etc/passwd");
    EXPECT_EQ(missing.result(), http::status::not_found);
    EXPECT_FALSE(missing["Content-Security-Policy"].empty());
}

TEST(PageHostTest, CallsAreAnsweredAndEventsWaitForThePagesFirstCall) {
    Host h;
    h.app.emit("state-update", R"({"n":1})");
    h.app.emit("connection-status", R"({"connected":true})");
    h.app.emit("state-update", R"({"n":2})");
    PageSocket page(h.host.port());
    page.send({{"id", 1}, {"command", "echo"}, {"args", {{"a", {1, "é"}}}}});
    std::vector<json> events;
    json reply;
    while (events.size() < 2 || reply.is_null()) {
        json message = page.receive();
        if (message.contains("event")) events.push_back(message);
        else reply = message;
    }
    EXPECT_EQ(reply, json({{"id", 1}, {"ok", true}, {"value", {{"a", {1, "é"}}}}}));
    EXPECT_EQ(events[0], json({{"event", "connection-status"}, {"payload", {{"connected", true}}}}));
    EXPECT_EQ(events[1], json({{"event", "state-update"}, {"payload", {{"n", 2}}}}));

    page.send({{"id", 2}, {"command", "fail"}, {"args", json::object()}});
    EXPECT_EQ(page.receive(), json({{"id", 2}, {"ok", false}, {"error", "plain failure"}}));
    page.send({{"id", 3}, {"command", "Echo"}, {"args", json::object()}});
    EXPECT_EQ(page.receive(), json({{"id", 3}, {"ok", false}, {"error", "Command Echo not found"}}));

    // Once the page listens, events go straight through; a close request reaches it too.
    h.app.emit("hotkeys-updated", "null");
    EXPECT_EQ(page.receive(), json({{"event", "hotkeys-updated"}, {"payload", nullptr}}));
    EXPECT_FALSE(h.app.close_window("main").has_value());
    EXPECT_EQ(page.receive(), json({{"close", true}}));
}

TEST(PageHostTest, PagesOfAnotherOriginCannotConnect) {
    Host h;
    EXPECT_THROW(PageSocket(h.host.port(), "http://evil.example"), boost::system::system_error);
    EXPECT_NO_THROW(PageSocket(h.host.port(), "http://127.0.0.1:" + std::to_string(h.host.port())));
}

}  // namespace
}  // namespace tallomir::test
