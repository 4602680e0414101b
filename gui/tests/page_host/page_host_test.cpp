/*
 * Drives a real PageHost over loopback sockets. The get helper makes one blocking HTTP request,
 * PageSocket plays a page's end of the WebSocket, and Host wires an AppHandle whose handler knows
 * three commands. The tests cover headers and bridge placement, call answers and events held until
 * the first call, list forms of a streamed state, and the origin check.
 */
#include "page_host.h"

#include "tallomir_context.h"
#include "payloads.h"
#include "shell/page_api_script.h"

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
    // Each request uses a fresh io_context and socket, with HTTP/1.1 (11). The host closes after
    // one reply, so a single read takes it whole.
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
    // With an empty origin no Origin header is sent, which the host accepts. A refused upgrade
    // makes handshake throw, which the origin test relies on.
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
    // Blocks until the next message; text that is not JSON throws from parse.
    json receive() {
        beast::flat_buffer buffer;
        socket_.read(buffer);
        return json::parse(beast::buffers_to_string(buffer.data()));
    }

private:
    asio::io_context io_;
    websocket::stream<tcp::socket> socket_;
};

// An event as the host sends it whole: the arguments of the page API's deliver.
json whole_event(const std::string& name, const std::string& payload) {
    // An event without a keyed list: form "whole", and list, path and revision as empty strings.
    return {{"event", name}, {"payload", payload}, {"form", "whole"}, {"list", ""}, {"path", ""}, {"revision", ""}};
}

// app is declared first, so its core exists when host is built, and host is destroyed first,
// stopping the io thread before app goes.
struct Host {
    shell::AppHandle app;
    PageHost host{build_app_context(), app.core()};

    Host() {
        app.core()->set_handler([](shell::InvokeMessage&& message) {
            if (message.command == "echo") {
                // The answer's value is the args themselves, so an echo reply mirrors what was
                // sent.
                message.reply.resolve(message.args.dump());
            } else if (message.command == "fail") {
                message.reply.reject("plain failure");
            } else if (message.command == "unsure") {
                message.reply.reject_outcome_unknown("Order 5 sent; not confirmed");
            } else {
                // An unknown command falls through to the core's own error; names are
                // case-sensitive, as the "Echo" call below shows.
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
    // Emitted before any page connects: only the newest state-update survives, and it comes after
    // connection-status, as the expectations below show.
    h.app.emit("state-update", R"({"n":1})");
    h.app.emit("connection-status", R"({"connected":true})");
    h.app.emit("state-update", R"({"n":2})");
    PageSocket page(h.host.port());
    page.send({{"id", 1}, {"command", "echo"}, {"args", {{"a", {1, "é"}}}}});
    std::vector<json> events;
    json reply;
    // Replies and events may interleave, so the loop reads until it has both.
    while (events.size() < 2 || reply.is_null()) {
        json message = page.receive();
        if (message.contains("event")) events.push_back(message);
        else reply = message;
    }
    EXPECT_EQ(reply, json({{"id", 1}, {"ok", true}, {"value", {{"a", {1, "é"}}}}}));
    EXPECT_EQ(events[0], whole_event("connection-status", R"({"connected":true})"));
    EXPECT_EQ(events[1], whole_event("state-update", R"({"n":2})"));

    page.send({{"id", 2}, {"command", "fail"}, {"args", json::object()}});
    EXPECT_EQ(page.receive(), json({{"id", 2}, {"ok", false}, {"error", "plain failure"}}));
    page.send({{"id", 3}, {"command", "Echo"}, {"args", json::object()}});
    EXPECT_EQ(page.receive(), json({{"id", 3}, {"ok", false}, {"error", "Command Echo not found"}}));
    page.send({{"id", 4}, {"command", "unsure"}, {"args", json::object()}});
    EXPECT_EQ(page.receive(),
              json({{"id", 4}, {"ok", false}, {"error", "Order 5 sent; not confirmed"}, {"outcome", "unknown"}}));

    // Once the page listens, events go straight through; a close request reaches it too.
    h.app.emit("hotkeys-updated", "null");
    EXPECT_EQ(page.receive(), whole_event("hotkeys-updated", "null"));
    // The close reaches the page as the {"close":true} message that request_close writes.
    EXPECT_FALSE(h.app.close_window("main").has_value());
    EXPECT_EQ(page.receive(), json({{"close", true}}));
}

// A streamed state goes as the window delivers it: its orders apart, sent while the page does not keep that
// revision and kept after; a delivery the page reports as failed makes the next one send the list again.
TEST(PageHostTest, StatesCarryTheirOrdersOnlyWhenThePageDoesNotKeepThem) {
    Host h;
    AppState state;
    state.current_account = Account{};
    state.current_account->id = "A1";
    LastOrders last;
    auto emit_state = [&](std::optional<std::string> order_id) {
        if (order_id) {
            Order order;
            order.order_id = *order_id;
            state.replace_orders({order});
        }
        h.app.emit(state_update_event(kStateUpdateEvent, state, &last));
    };
    PageSocket page(h.host.port());
    // The listen call marks the page ready before any state is emitted.
    page.send({{"id", 1}, {"command", shell::kListenCommand}, {"args", json::object()}});
    ASSERT_EQ(page.receive()["ok"], true);

    struct Step {
        std::optional<std::string> order_id;  // none: the orders stay
        const char* form;
        bool page_fails = false;
    };
    // First order: sent; same revision twice: kept, the second reported failed; so the next goes
    // sent again; order 2 gives a new revision: sent, then kept.
    const std::vector<Step> steps = {{"1", "sent"}, {std::nullopt, "kept"}, {std::nullopt, "kept", true},
                                     {std::nullopt, "sent"}, {"2", "sent"}, {std::nullopt, "kept"}};
    for (const auto& step : steps) {
        emit_state(step.order_id);
        const json event = page.receive();
        EXPECT_EQ(event["form"], step.form);
        EXPECT_EQ(event["path"], "state.orders");
        EXPECT_EQ(event["revision"], std::to_string(state.orders_revision()));
        // The orders never ride in the payload; they travel only in the separate list.
        EXPECT_TRUE(json::parse(event["payload"].get<std::string>())["state"]["orders"].is_null());
        if (event["form"] == "sent") {
            EXPECT_EQ(json::parse(event["list"].get<std::string>())[0]["orderId"], state.orders[0].order_id.value());
        } else {
            EXPECT_EQ(event["list"], "");
        }
        if (step.page_fails) {
            page.send({{"failed", kStateUpdateEvent}});
            // Read in order: once the call after it is answered, the host has taken the failure.
            page.send({{"id", 2}, {"command", "echo"}, {"args", json::object()}});
            EXPECT_EQ(page.receive()["id"], 2);
        }
    }
}

TEST(PageHostTest, PagesOfAnotherOriginCannotConnect) {
    Host h;
    // Another origin gets a 403, which makes the handshake throw; the host's own origin connects.
    EXPECT_THROW(PageSocket(h.host.port(), "http://evil.example"), boost::system::system_error);
    EXPECT_NO_THROW(PageSocket(h.host.port(), "http://127.0.0.1:" + std::to_string(h.host.port())));
}

}  // namespace
}  // namespace tallomir::test
