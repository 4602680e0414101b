// connect_dxtrade end to end against the fake back end: switch, settle, reopen and the live-account guard.
#include "connect_test_support.h"
#include "dxtrade/client.h"
#include "error.h"

#include <gtest/gtest.h>

namespace tallomir {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

// The connection holds the broker through a base-class pointer. The reference dynamic_cast reaches
// the client's getters and throws std::bad_cast if the broker is another type.
const DxTradeClient& client_of(const BrokerConnection& connection) {
    return dynamic_cast<const DxTradeClient&>(*connection.broker);
}

// When the configured account is already the stream's current one, connect still posts one switch
// for it and waits at least the settle time. It keeps a single stream, and the client's tracking
// id is the one that stream was opened with.
TEST(ConnectDxtrade, TargetAlreadyCurrentSwitchesWithoutReopening) {
    ConnectSetUp setup;
    setup.config.account.id = "default:1001";
    const auto start = Clock::now();
    BrokerConnection connection = setup.connect();
    // This lower bound on the elapsed time shows that the settle wait took place.
    EXPECT_GE(Clock::now() - start, setup.options.timings.settle);

    const auto switches = setup.back_end.server.requests_to("/api/accounts/switch");
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].query_param("accountId"), "default:1001");
    EXPECT_EQ(setup.back_end.stream.connection_count(), 1u);

    EXPECT_TRUE(connection.snapshot.connected);
    EXPECT_EQ(connection.snapshot.status, "Connected");
    EXPECT_EQ(connection.snapshot.current_account_id(), "default:1001");
    const DxTradeClient& client = client_of(connection);
    EXPECT_EQ(client.tracking_id(), setup.back_end.stream.log(0).tracking_id);
    EXPECT_EQ(client.csrf_token(), setup.back_end.server.options().csrf_token);
    EXPECT_EQ(client.current_account_id(), "default:1001");
    EXPECT_EQ(client.base_url(), setup.back_end.server.base_url());
    EXPECT_EQ(client.broker_name(), "dxtrade");
}

// The scheme of a URL has no case: "HTTP://" logs in and opens the stream like "http://".
TEST(ConnectDxtrade, SchemeInCapitalsConnects) {
    // Each setup is run both with and without TLS.
    for (bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
        ConnectSetUp setup(tls);
        const std::string base = setup.back_end.server.base_url();
        setup.config.account.id = "default:1002";  // the stream is opened twice
        // Only the scheme is replaced with capitals; everything from "://" onward is kept.
        setup.config.broker.base_url = (tls ? "HTTPS" : "HTTP") + base.substr(base.find("://"));
        BrokerConnection connection = setup.connect();
        EXPECT_EQ(connection.snapshot.current_account_id(), "default:1002");
        EXPECT_EQ(setup.back_end.stream.connection_count(), 2u);
        // A single login for both streams shows that reopening the stream reuses the logged-in
        // session.
        EXPECT_EQ(setup.back_end.server.requests_to("/api/auth/login").size(), 1u);
    }
}

// Switching to a different account closes the first stream with a Close frame and opens a second
// with a new tracking id. The snapshot comes from the second stream.
TEST(ConnectDxtrade, TargetDifferentReopensTheStream) {
    for (bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        ConnectSetUp setup(tls);
        setup.config.account.id = "default:1002";
        BrokerConnection connection = setup.connect();

        ASSERT_EQ(setup.back_end.stream.connection_count(), 2u);
        // Waits up to 30 seconds for the first connection to end, so client_closed is read once it
        // is final.
        ASSERT_TRUE(setup.back_end.stream.wait_for_end(0, 30s));
        const auto first = setup.back_end.stream.log(0);
        EXPECT_TRUE(first.client_closed);  // closed with a Close frame before reopening
        // The client's Close frame, the last one the fake received, carries no close code.
        EXPECT_FALSE(first.received.back().close_code);

        EXPECT_EQ(connection.snapshot.current_account_id(), "default:1002");
        // The second account's equity shows that the snapshot came from the reopened stream.
        EXPECT_EQ(connection.snapshot.metrics->equity, 200000.0);  // the second snapshot
        EXPECT_EQ(client_of(connection).tracking_id(), setup.back_end.stream.log(1).tracking_id);
        EXPECT_NE(client_of(connection).tracking_id(), first.tracking_id);
        // The second opening carries the cookie that the switch answer set.
        const auto cookie = setup.back_end.stream.log(1).handshake.header_values("Cookie");
        ASSERT_EQ(cookie.size(), 1u);
        EXPECT_NE(cookie[0].find("DXACCOUNT="), std::string::npos);
    }
}

// With no configured id, the stream's current account becomes the switch target, giving one switch
// and one stream.
TEST(ConnectDxtrade, WithoutConfiguredIdTheStreamsCurrentAccountIsSelected) {
    ConnectSetUp setup;
    BrokerConnection connection = setup.connect();
    const auto switches = setup.back_end.server.requests_to("/api/accounts/switch");
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].query_param("accountId"), "default:1001");
    EXPECT_EQ(setup.back_end.stream.connection_count(), 1u);
    EXPECT_EQ(client_of(connection).current_account_id(), "default:1001");
}

// When the stream never sends an account list, connect fails with a WebSocket error and posts no
// switch, whatever allow_live is.
TEST(ConnectDxtrade, NoAccountListIsANetworkFaultNotAGuardMatter) {
    fake::FakeAccountBook book = fake::FakeAccountBook::sample(kFakeAccounts);
    book.send_accounts = false;
    for (const bool allow_live : {false, true}) {
        SCOPED_TRACE(allow_live ? "allow_live" : "guarded");
        ConnectSetUp setup(true, book);
        // Shortens the wait for the account list to 200 ms, so the failure arrives quickly.
        setup.options.timings.sync_first_phase = 200ms;
        setup.config.account.allow_live = allow_live;
        const CoreError error = setup.connect_error();
        EXPECT_EQ(error.fmt(), "WebSocket error: the stream sent no account list during synchronisation");
        EXPECT_TRUE(setup.back_end.server.requests_to("/api/accounts/switch").empty());
    }
}

// A stream that sends one frame and then closes, before any account list, fails the connect as a
// WebSocket error with no switch posted.
TEST(ConnectDxtrade, StreamClosedDuringSynchronisation) {
    ConnectSetUp setup;
    setup.back_end.stream.script_next([](fake::StreamSession& session) {
        session.send_text(fake::stream_frame({"5d1f7a3c-9b2e-4c6d-8a1f-000000000001"}));
        session.close_stream();
    });
    setup.config.account.allow_live = true;  // a network fault is no guard matter either way
    const CoreError error = setup.connect_error();
    EXPECT_EQ(error.fmt(), "WebSocket error: the stream closed during synchronisation");
    EXPECT_TRUE(setup.back_end.server.requests_to("/api/accounts/switch").empty());
}

// The account list names no current account. Without a target, the guard refuses with detail
// "unknown" and no paper flag. With allow_live, connect succeeds with no current account. Neither
// case posts a switch.
TEST(ConnectDxtrade, NoTargetAndNoCurrentAccount) {
    // The account list names no current account.
    const auto script = [](fake::StreamSession& session) {
        session.send_text(fake::stream_frame({fake::stream_envelope(
            "ACCOUNTS", nullptr,
            {{"currentAccount", nullptr}, {"availableAccounts", {{{"id", "default:1001"}, {"paperMoney", true}}}}})}));
    };
    {
        ConnectSetUp setup;
        setup.back_end.stream.script_next(script);
        const CoreError error = setup.connect_error();
        EXPECT_EQ(error.kind(), CoreError::Kind::LiveAccountGuard);
        EXPECT_EQ(error.detail(), "unknown");
        EXPECT_EQ(error.paper_money(), std::nullopt);
        EXPECT_TRUE(setup.back_end.server.requests_to("/api/accounts/switch").empty());
    }
    {
        ConnectSetUp setup;
        setup.back_end.stream.script_next(script);
        setup.config.account.allow_live = true;
        BrokerConnection connection = setup.connect();
        EXPECT_FALSE(client_of(connection).current_account_id());
        EXPECT_TRUE(setup.back_end.server.requests_to("/api/accounts/switch").empty());
    }
}

// A live current or target account is refused with a LiveAccountGuard error that names it, with
// paperMoney false. A switch to an unlisted account that leaves default:1001 current is an Http
// error instead. After each refusal the stream is dropped without a Close frame. A retry with
// allow_live connects in the live cases but still fails for the refused switch.
TEST(ConnectDxtrade, GuardRefusals) {
    struct Case {
        const char* name;
        std::string target;
        std::set<std::string> live;
        std::string account;
        std::optional<bool> paper_money;
        std::string text;
    };
    const Case cases[] = {
        {"the current account is live", "default:1001", {"default:1001"}, "default:1001", false,
         "live account guard: account default:1001 is not a paper account (paperMoney=Some(false)). Set allow_live = "
         "true to trade on live accounts."},
        {"the target account is live", "default:1002", {"default:1002"}, "default:1002", false,
         "live account guard: account default:1002 is not a paper account (paperMoney=Some(false)). Set allow_live = "
         "true to trade on live accounts."},
        // Says what happened, not that a paper account were live.
        {"a refused switch leaves another account current", "default:9999", {}, "", std::nullopt,
         "HTTP error: the switch to account default:9999 was refused; the back end's current account is "
         "default:1001, so orders would go to the wrong account"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeAccountBook book = fake::FakeAccountBook::sample(kFakeAccounts);
        book.live_accounts = c.live;
        ConnectSetUp setup(true, book);
        setup.config.account.id = c.target;
        const CoreError error = setup.connect_error();
        EXPECT_EQ(error.fmt(), c.text);
        if (!c.account.empty()) {
            EXPECT_EQ(error.kind(), CoreError::Kind::LiveAccountGuard);
            EXPECT_EQ(error.detail(), c.account);
            EXPECT_EQ(error.paper_money(), c.paper_money);
        } else {
            EXPECT_EQ(error.kind(), CoreError::Kind::Http);  // the login itself succeeded
        }

        // The stream of the failed connect is released: the connection is gone without a Close frame.
        const std::size_t last = setup.back_end.stream.connection_count() - 1;
        ASSERT_TRUE(setup.back_end.stream.wait_for_end(last, 30s));
        EXPECT_FALSE(setup.back_end.stream.log(last).client_closed);

        // The same setup is reused, so allow_live is the only difference on the retry.
        setup.config.account.allow_live = true;
        if (!c.account.empty()) {
            BrokerConnection connection = setup.connect();
            EXPECT_EQ(client_of(connection).current_account_id(), c.target);
        } else {
            // allow_live lets a live account be traded; it never lets orders go to an account the trader
            // does not see.
            EXPECT_EQ(setup.connect_error().fmt(), c.text);
        }
    }
}

// On an empty snapshot the guard throws. A paper current account passes with or without a target.
// A live account, or one whose paper flag is unknown, as both current and target is refused with
// its id and flag.
TEST(ConnectDxtrade, GuardOverSnapshots) {
    AppState snapshot;
    EXPECT_THROW(check_live_account_guard(snapshot, std::nullopt), CoreError);

    const auto account = [](std::string id, std::optional<bool> paper_money) {
        Account result;
        result.id = std::move(id);
        result.paper_money = paper_money;
        return result;
    };
    snapshot.accounts = {account("P", true), account("L", false), account("N", std::nullopt)};
    const struct {
        std::string current;
        std::optional<std::string> target;
        std::optional<std::string> refused_account;  // nullopt: accepted
        std::optional<bool> paper_money;
    } cases[] = {
        {"P", std::nullopt, std::nullopt, std::nullopt},
        {"P", "P", std::nullopt, std::nullopt},
        {"L", "L", "L", false},
        {"N", "N", "N", std::nullopt},  // paperMoney absent fails like false
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current + " -> " + c.target.value_or("none"));
        for (const Account& known : snapshot.accounts) {
            // The snapshot is shared across cases, so each case overwrites current_account with
            // the listed account of that id.
            if (known.id == c.current) snapshot.current_account = known;
        }
        if (!c.refused_account) {
            EXPECT_NO_THROW(check_live_account_guard(snapshot, c.target));
            continue;
        }
        try {
            check_live_account_guard(snapshot, c.target);
            ADD_FAILURE() << "accepted";
        } catch (const CoreError& e) {
            EXPECT_EQ(e.kind(), CoreError::Kind::LiveAccountGuard);
            EXPECT_EQ(e.detail(), *c.refused_account);
            EXPECT_EQ(e.paper_money(), c.paper_money);
        }
    }

    // The back end kept the paper account P after the switch: whatever the target's kind, orders would go
    // to P, so the connect fails and says so.
    snapshot.current_account = snapshot.accounts[0];
    // With P still current, a live target L, an unknown-kind target N and an unlisted target X
    // each give the Http wrong-account error that names P.
    for (const std::string target : {"L", "N", "X"}) {
        try {
            check_live_account_guard(snapshot, target);
            ADD_FAILURE() << "accepted " << target;
        } catch (const CoreError& e) {
            EXPECT_EQ(e.kind(), CoreError::Kind::Http);
            EXPECT_EQ(e.fmt(), "HTTP error: the switch to account " + target +
                                   " was refused; the back end's current account is P, so orders would go to the "
                                   "wrong account");
        }
    }
}

// A switch whose connection is dropped fails the connect with an Http error, and the stream is
// released without a Close frame.
TEST(ConnectDxtrade, SwitchThatGetsNoAnswerFailsAndReleasesTheStream) {
    ConnectSetUp setup;
    setup.config.account.id = "default:1001";
    fake::Answer dropped;
    dropped.drop_connection = true;
    setup.back_end.server.always("POST", "/api/accounts/switch", dropped);
    const CoreError error = setup.connect_error();
    EXPECT_EQ(error.kind(), CoreError::Kind::Http);
    ASSERT_TRUE(setup.back_end.stream.wait_for_end(0, 30s));
    EXPECT_FALSE(setup.back_end.stream.log(0).client_closed);
}

// A switch answered with 500 is tolerated when the target is already current: connect goes on with
// the single stream.
TEST(ConnectDxtrade, RefusedSwitchOfTheCurrentAccountGoesOn) {
    ConnectSetUp setup;
    setup.config.account.id = "default:1001";
    setup.back_end.server.script("POST", "/api/accounts/switch", fake::Answer::json(500, "busy"));
    BrokerConnection connection = setup.connect();
    EXPECT_EQ(connection.snapshot.current_account_id(), "default:1001");
    EXPECT_EQ(setup.back_end.stream.connection_count(), 1u);
}

// With "/dxweb//" as the base, login happens once. The stream handshake sends the trimmed base as
// Origin and the address and port as Host, and it uses the path /dxweb/client/connector.
TEST(ConnectDxtrade, TrailingSlashesAreRemovedAndThePathKept) {
    ConnectSetUp setup(true, fake::FakeAccountBook::sample(kFakeAccounts), "/dxweb");
    setup.config.broker.base_url += "//";
    BrokerConnection connection = setup.connect();
    EXPECT_EQ(client_of(connection).base_url(), setup.back_end.server.base_url());
    EXPECT_EQ(setup.back_end.server.requests_to("/api/auth/login").size(), 1u);
    const auto handshake = setup.back_end.stream.log(0).handshake;
    EXPECT_EQ(handshake.header_values("Origin"), std::vector<std::string>{setup.back_end.server.base_url()});
    EXPECT_EQ(handshake.header_values("Host"), std::vector<std::string>{"127.0.0.1:" + std::to_string(setup.back_end.server.port())});
    EXPECT_EQ(handshake.path(), "/dxweb/client/connector");
}

// With quotes every 20 ms, the started event stream must yield a PriceUpdate within 50 receives of
// up to 2 seconds each.
TEST(ConnectDxtrade, TheEventStreamFollowsTheAccount) {
    ConnectSetUp setup;
    setup.back_end.stream.set_quote_period(20ms);
    BrokerConnection connection = setup.connect();
    JoinReaderAtEnd join_reader(*connection.event_stream);
    Receiver<BrokerEvent> events = connection.event_stream->start();
    bool quoted = false;
    for (int i = 0; i < 50 && !quoted; ++i) {
        auto result = events.recv_for(2s);
        auto* event = std::get_if<BrokerEvent>(&result);
        // A timeout or a closed channel fails the test here instead of looping on.
        ASSERT_NE(event, nullptr);
        quoted = std::holds_alternative<event::PriceUpdate>(*event);
    }
    EXPECT_TRUE(quoted);
}

}  // namespace
}  // namespace tallomir

namespace tallomir {
namespace {

using namespace testing;

// After the broker disconnects, the event channel gives up what was queued and then closes. The
// fake records a Close frame from the client.
TEST(ConnectDxtrade, TheBrokersDisconnectEndsTheEventStream) {
    ConnectSetUp setup;
    BrokerConnection connection = setup.connect();
    Receiver<BrokerEvent> events = connection.event_stream->start();
    connection.broker->disconnect();
    // The reader has ended: what it queued comes out, then the channel is closed; no heartbeat follows.
    for (int i = 0;; ++i) {
        ASSERT_LT(i, 1000) << "the stream goes on";
        const auto result = events.recv_for(5s);
        // A timeout here means the channel stayed open after the disconnect.
        ASSERT_FALSE(std::holds_alternative<RecvTimeout>(result));
        if (std::holds_alternative<RecvClosed>(result)) break;
    }
    ASSERT_TRUE(setup.back_end.stream.wait_for_end(0, 5s));
    EXPECT_TRUE(setup.back_end.stream.log(0).client_closed);
}

// A switch_account made while the stream is running arrives as events. Applied to the snapshot,
// they make default:1002 current and then bring that account's order and metrics.
TEST(ConnectDxtrade, AnAccountSwitchArrivesOnTheEventStream) {
    ConnectSetUp setup;
    BrokerConnection connection = setup.connect();
    JoinReaderAtEnd join_reader(*connection.event_stream);
    Receiver<BrokerEvent> events = connection.event_stream->start();
    connection.broker->switch_account("default:1002");

    AppState& state = connection.snapshot;
    // Applies events until the switch shows in the snapshot, for at most 50 receives.
    for (int i = 0; i < 50 && state.current_account_id() != "default:1002"; ++i) {
        auto result = events.recv_for(2s);
        auto* event = std::get_if<BrokerEvent>(&result);
        ASSERT_NE(event, nullptr);
        state.apply_event(std::move(*event));
    }
    EXPECT_EQ(state.current_account_id(), "default:1002");
    // The order can come in later events, so up to five more receives are applied.
    for (int i = 0; i < 5 && state.orders.empty(); ++i) {
        auto result = events.recv_for(2s);
        if (auto* event = std::get_if<BrokerEvent>(&result)) state.apply_event(std::move(*event));
    }
    ASSERT_EQ(state.orders.size(), 1u);
    EXPECT_EQ(state.orders[0].account, "default:1002");
    EXPECT_EQ(state.metrics->equity, 200000.0);
}

}  // namespace
}  // namespace tallomir
