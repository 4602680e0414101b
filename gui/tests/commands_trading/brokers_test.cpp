// One pass of the commands over the real brokers: the DXtrade client against the fake back end and the
// Interactive Brokers broker against the fake TWS gateway, asserting on what reached the wire.

#include "command_fixture.h"
#include "dxtrade/client.h"
#include "dxtrade/http_agent.h"
#include "fake_dxtrade.h"
#include "fake_tws.h"
#include "ibkr/connect.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace tallomir::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Fixture that gives the commands a real DxTrade client talking to an in-process fake back end,
// over plain HTTP. The stored snapshot has account default:1001 as current, AAPL as the only local
// instrument and a long position of 7 AAPL.
class DxTradeCommands : public CommandTest {
protected:
    DxTradeCommands() {
        // AAPL is known both locally and to the back end, while MSFT is known only to the back
        // end. This lets the search test tell local hits from back-end lookups.
        fake.set_instruments(json::array({
            {{"id", 3438}, {"symbol", "AAPL"}, {"description", "Apple Inc"}, {"type", "STOCK"},
             {"additionalFields", {{"VELOCITY_EASY_TO_BORROW", "true"}}}},
            {{"id", 5001}, {"symbol", "MSFT"}, {"description", "Microsoft"}, {"type", "STOCK"}},
        }));
        HttpAgentSettings settings;
        settings.connect_timeout = 3000ms;
        settings.request_timeout = 5000ms;
        // The fake issues a session cookie, which is placed in the client's cookie jar so that its
        // requests belong to that session.
        auto [name, value] = fake.new_session();
        gui->broker.set(std::make_shared<DxTradeClient>(fake.base_url(), fake.options().csrf_token,
                                                        "5a1f2c3d-0000-4000-8000-00000000abcd", HttpAgent(settings),
                                                        CookieJar{{name, value}}, "default:1001"));
        AppState state;
        state.accounts = {account("default:1001", true), account("default:1002", true)};
        state.current_account = state.accounts.front();
        state.instruments = {instrument("3438", "AAPL", "Apple Inc")};
        state.positions = {position("AAPL", 7)};
        store_snapshot(state);
    }

    // Returns the latest body posted to the single-order endpoint, parsed as JSON, or a null json
    // when no order was posted.
    json last_order_body() const {
        const auto requests = fake.requests_to("/api/orders/single");
        return requests.empty() ? json() : json::parse(requests.back().body);
    }

    // Turns TLS off, so base_url and the client's requests use plain HTTP against the fake.
    static fake::FakeDxTradeOptions plain() {
        fake::FakeDxTradeOptions options;
        options.tls = false;
        return options;
    }
    fake::FakeDxTrade fake{plain()};
};

// Half of the 7 shares held reaches the wire as a market sell of 4, signed negative, with a
// closing leg and the instrument id taken from the fake's list.
TEST_F(DxTradeCommands, OrdersReachTheBackEnd) {
    ASSERT_TRUE(commands::close_symbol_position(ctx(), "aapl", 0.5, std::nullopt).ok());
    json body = last_order_body();
    EXPECT_EQ(body["orderSide"], "SELL");
    EXPECT_EQ(body["orderType"], "MARKET");
    EXPECT_EQ(body["quantity"], -4);
    EXPECT_EQ(body["timeInForce"], "DAY");
    EXPECT_EQ(body["legs"][0]["symbol"], "AAPL");
    EXPECT_EQ(body["legs"][0]["positionEffect"], "CLOSING");
    EXPECT_EQ(body["legs"][0]["instrumentId"], 3438);

    // The page sends the symbol in capitals, as the back end names its instrument.
    ASSERT_TRUE(commands::place_order(ctx(), {"AAPL", "BUY", "LIMIT", 2, 150.5, "GTC"}).ok());
    body = last_order_body();
    EXPECT_EQ(body["legs"][0]["positionEffect"], "OPENING");  // buying adds to the long position
    EXPECT_EQ(body["limitPrice"], 150.5);

    // The cancel carries the account and chain id as query parameters; exactly one cancel request
    // is expected.
    ASSERT_TRUE(commands::cancel_order(ctx(), "chain-77").ok());
    const auto cancels = fake.requests_to("/api/orders/cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].query_param("accountId"), "default:1001");
    EXPECT_EQ(cancels[0].query_param("orderChainId"), "chain-77");

    const std::string refusal = R"({"errorCode":"INSUFFICIENT_FUNDS"})";
    // From here on, the back end answers the next order post with 400 and a JSON body. The
    // command's text and the "[order] FAILED" line on stderr must both carry the status, the full
    // URL and that body verbatim.
    fake.script("POST", "/api/orders/single", fake::Answer::json(400, refusal));  // the pre-check passes
    const std::string expected = "HTTP error: HTTP 400 from " + fake.base_url() +
                                 "/api/orders/single: " + refusal;
    const std::string written = stderr_of([&] {
        EXPECT_EQ(commands::place_order(ctx(), {"AAPL", "BUY", "MARKET", 1, std::nullopt, "DAY"}).text(), expected);
    });
    EXPECT_NE(written.find("[order] FAILED: " + expected + "\n"), std::string::npos) << written;
}

TEST_F(DxTradeCommands, SearchAndQuotes) {
    // "aa" matches AAPL in the snapshot's instruments, so no suggest request may reach the back
    // end.
    EXPECT_EQ(commands::search_symbol(ctx(), "aa").text(), R"({"symbol":"AAPL","description":"Apple Inc"})");
    EXPECT_TRUE(fake.requests_to("/api/suggest").empty());  // known locally

    // "msft" is not local, so exactly one suggest request goes out, with its text upper-cased to
    // MSFT.
    EXPECT_EQ(commands::search_symbol(ctx(), "msft").text(), R"({"symbol":"MSFT","description":"Microsoft"})");
    const auto suggests = fake.requests_to("/api/suggest");
    ASSERT_EQ(suggests.size(), 1u);
    EXPECT_EQ(suggests[0].query_param("text"), "MSFT");

    // An unknown name answers "null" after exactly one instruments/info lookup.
    EXPECT_EQ(commands::search_symbol(ctx(), "nothing").text(), "null");
    EXPECT_EQ(fake.requests_to("/api/instruments/info").size(), 1u);

    EXPECT_EQ(commands::subscribe_quotes(ctx(), {"MSFT"}).text(), "null");
}

TEST_F(DxTradeCommands, SwitchAccount) {
    // The switch posts the new account id, then refreshes the order history once. The window
    // receives a connection status and then a state update, in that order.
    ASSERT_EQ(commands::switch_account(ctx(), "default:1002").text(), "null");
    const auto switches = fake.requests_to("/api/accounts/switch");
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].query_param("accountId"), "default:1002");
    EXPECT_EQ(fake.requests_to("/api/orders/historyToOrders").size(), 1u);  // the refresh
    EXPECT_EQ(window->event_names(), (std::vector<std::string>{"connection-status", "state-update"}));
}

// Fixture that connects the real Interactive Brokers broker to a fake TWS gateway on a local port.
// The fake has two accounts and a short of 3 AAPL in DU111, and the fixture stores the snapshot
// that connect_ibkr returned.
class IbkrCommands : public CommandTest {
protected:
    IbkrCommands() {
        fake.set_accounts({"DU111", "DU222"});
        fake.set_order_reaction(fake_tws::OrderReaction::Rest);
        fake_tws::PositionSpec held;
        held.account = "DU111";
        held.con_id = 265598;
        held.symbol = "AAPL";
        held.position = "-3";
        held.avg_cost = "180.0";
        fake.set_positions({held});

        Config config;
        config.broker.broker_type = BrokerType::Ibkr;
        config.broker.gateway_address = "127.0.0.1:" + std::to_string(fake.port());
        IbkrTimings timings;
        timings.tws.connect = 2s;
        timings.tws.handshake = 2s;
        timings.tws.request = 1s;
        timings.cancel_confirmation = 500ms;
        connection = connect_ibkr(config, timings);
        gui->broker.set(connection.broker);
        store_snapshot(connection.snapshot);
    }
    // The GUI's broker is cleared before the broker disconnects, the reverse of the order used in
    // setup.
    ~IbkrCommands() override {
        gui->broker.set(nullptr);
        connection.broker->disconnect();
    }

    fake_tws::FakeTws fake;
    BrokerConnection connection;
};

TEST_F(IbkrCommands, ClosingOrderSearchAndQuotes) {
    // The broker's own close is refused, pointing at the command that works.
    const auto refused = commands::close_position(ctx(), "265598", "AAPL");
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(refused.text().starts_with("config error: ")) << refused.text();
    EXPECT_NE(refused.text().find("close_symbol_position"), std::string::npos) << refused.text();

    // Half of a short of 3 is placed as a BUY of 2 at the given limit 181.25, in the account
    // holding the position, DU111.
    ASSERT_TRUE(commands::close_symbol_position(ctx(), "aapl", 0.5, 181.25).ok());
    const auto placed = fake.wait_for_placed_order(2s);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->symbol, "AAPL");
    EXPECT_EQ(placed->action, "BUY");
    EXPECT_EQ(placed->quantity, "2");
    EXPECT_EQ(placed->order_type, "LMT");
    EXPECT_EQ(placed->lmt_price, "181.25");
    EXPECT_EQ(placed->tif, "DAY");
    EXPECT_EQ(placed->account, "DU111");

    fake_tws::SymbolSpec near;
    near.con_id = 1;
    near.symbol = "AAPLX";
    fake_tws::SymbolSpec exact;
    exact.con_id = 265598;
    exact.symbol = "AAPL";
    exact.description = "APPLE INC";
    // Of the two samples only the second matches "AAPL" exactly. The search returns that one, and
    // no borrow_status field appears for this broker.
    fake.set_symbol_samples({near, exact});
    const auto found = json::parse(commands::search_symbol(ctx(), "aapl").text());
    EXPECT_EQ(found["symbol"], "AAPL");
    EXPECT_FALSE(found.contains("borrow_status"));

    EXPECT_EQ(commands::subscribe_quotes(ctx(), {"AAPL", "MSFT"}).text(), "null");
}

// Why the Interactive Brokers event stream ended by itself, as the page reads it after "Disconnected: ".
TEST(IbkrEventStreamEnd, SaysWhyTheGatewayConnectionWasLost) {
    // Each case ends the event stream in a different way. Silence and a gateway close each yield a
    // reason text, while a disconnect by this program yields none.
    enum class End { Silence, GatewayClose, OurDisconnect };
    const std::pair<End, std::optional<std::string>> cases[] = {
        {End::Silence, "no data from the broker for 0.5 s"},
        {End::GatewayClose, "the broker closed the connection"},
        {End::OurDisconnect, std::nullopt},
    };
    for (const auto& [how, reason] : cases) {
        SCOPED_TRACE(reason.value_or("our disconnect"));
        fake_tws::FakeTws fake;
        fake.set_accounts({"DU111"});
        Config config;
        config.broker.broker_type = BrokerType::Ibkr;
        config.broker.gateway_address = "127.0.0.1:" + std::to_string(fake.port());
        IbkrTimings timings;
        timings.tws.connect = 2s;
        timings.tws.handshake = 2s;
        timings.tws.request = 1s;
        // The keep-alive idle and answer times add up to 0.5 s, the figure quoted in the silence
        // reason. The short poll and sleep steps let each case finish quickly.
        timings.tws.keep_alive_idle = 200ms;
        timings.tws.keep_alive_answer = 300ms;
        timings.poll_period = 50ms;
        timings.poll_step = 10ms;
        timings.idle_sleep = 10ms;
        // Each case builds its own fake gateway and connection, so one case's ending cannot affect
        // the next.
        BrokerConnection connection = connect_ibkr(config, timings);
        Receiver<BrokerEvent> events = connection.event_stream->start();
        switch (how) {
            case End::Silence: fake.black_hole(); break;
            case End::GatewayClose: fake.close_sessions(); break;
            case End::OurDisconnect: connection.broker->disconnect(); break;
        }
        // The channel closes once the broker's threads have ended; only then is the reason read.
        bool closed = false;
        // Keeps receiving until recv_until reports RecvClosed, and gives up after 10 s. Events
        // that arrive before the close are ignored.
        for (const auto deadline = std::chrono::steady_clock::now() + 10s; !closed;) {
            closed = std::holds_alternative<RecvClosed>(events.recv_until(deadline));
            if (std::chrono::steady_clock::now() > deadline) break;
        }
        ASSERT_TRUE(closed);
        // The end reason is read only after the channel has closed, so the broker's threads have
        // already stored it.
        EXPECT_EQ(connection.event_stream->end_reason(), reason);
        // The broker is disconnected in every case, including OurDisconnect where it already was,
        // before the fake leaves scope.
        connection.broker->disconnect();
    }
}

}  // namespace
}  // namespace tallomir::test
