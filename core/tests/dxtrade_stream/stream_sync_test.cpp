// Opening the stream and the initial synchronisation, against the fake back end.
#include "error.h"
#include "stream_test_support.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <future>

namespace tallomir {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

// Both paper accounts appear in the sample account book and in the hand-built ACCOUNTS frames. The
// default synchronisation is expected to report "default:1001", the first one, as current.
const std::vector<std::string> kAccounts = {"default:1001", "default:1002"};

// Builds one stream frame with a single ACCOUNTS envelope: `current` is the current account, every
// id of kAccounts is listed as available, and all are marked as paper money.
std::string accounts_frame(const std::string& current) {
    nlohmann::json available = nlohmann::json::array();
    for (const auto& id : kAccounts) available.push_back({{"id", id}, {"paperMoney", true}});
    return fake::stream_frame({fake::stream_envelope(
        "ACCOUNTS", nullptr, {{"currentAccount", {{"id", current}, {"paperMoney", true}}}, {"availableAccounts", available}})});
}

// One QUOTE envelope with a single symbol and bid. The phase tests use it as traffic that the
// client applies to its prices: quote_frame("A", 1.5) later shows up as prices.at("A").bid == 1.5.
std::string quote_frame(const std::string& symbol, double bid) {
    return fake::stream_frame(
        {fake::stream_envelope("QUOTE", nullptr, nlohmann::json::array({{{"symbol", symbol}, {"bid", bid}}}))});
}

TEST(StreamAddress, SchemesHostAndPath) {
    EXPECT_EQ(stream_address("https://dx.example.com").substr(0, 51), "wss://dx.example.com/client/connector?X-Atmosphere-");
    EXPECT_EQ(stream_address("http://h:8080/web").substr(0, 35), "ws://h:8080/web/client/connector?X-");
    EXPECT_EQ(stream_address("https://h/a/https://b").substr(0, 29), "wss://h/a/wss://b/client/conn");
    // Schemes in any case, as URLs allow.
    EXPECT_EQ(stream_address("HTTPS://dx.example.com").substr(0, 51), "wss://dx.example.com/client/connector?X-Atmosphere-");
    EXPECT_EQ(stream_address("Http://h:8080/web").substr(0, 35), "ws://h:8080/web/client/connector?X-");
    EXPECT_EQ(stream_address("hTTps://h/a/HTTPS://b").substr(0, 29), "wss://h/a/wss://b/client/conn");
    // The whole query is fixed text: tracking id 0, websocket transport, message-size tracking and
    // a new session state.
    EXPECT_NE(stream_address("https://h").find("?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript&"
                                               "X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true&"
                                               "Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&"
                                               "sessionState=dx-new&guest-mode=false"),
              std::string::npos);

    const std::pair<const char*, const char*> hosts[] = {
        {"https://dx.example.com", "dx.example.com"},
        {"https://dx.example.com:8443/web/app", "dx.example.com:8443"},
        {"http://h://x", "h"},
        {"dx.example.com/web", "dx.example.com"},
    };
    for (const auto& [base, host] : hosts) EXPECT_EQ(stream_host(base), host) << base;
}

// The parameter picks the fake back end's transport: true for TLS (wss), false for plain (ws).
class StreamSync : public ::testing::TestWithParam<bool> {};

// connect returns both the synchronised snapshot and the tracking id the client took from the
// stream. Both are checked against the sample book and against what the fake logged for its first
// session.
TEST_P(StreamSync, DefaultSynchronisationBuildsTheSnapshot) {
    FakeBackEnd back_end(GetParam(), fake::FakeAccountBook::sample(kAccounts));
    StreamConnection connection = back_end.connect();

    const AppState& snapshot = connection.snapshot;
    EXPECT_TRUE(snapshot.connected);
    EXPECT_EQ(snapshot.status, "Connected");
    EXPECT_EQ(snapshot.current_account_id(), "default:1001");
    EXPECT_EQ(snapshot.accounts.size(), 2u);
    ASSERT_TRUE(snapshot.metrics);
    EXPECT_EQ(snapshot.metrics->equity, 100000.0);
    ASSERT_EQ(snapshot.positions.size(), 1u);
    EXPECT_EQ(snapshot.positions[0].symbol, "AAPL");  // buffered before ACCOUNTS, symbol from the instruments
    ASSERT_EQ(snapshot.orders.size(), 1u);
    EXPECT_EQ(snapshot.orders[0].instrument, "MSFT");
    EXPECT_EQ(snapshot.orders[0].side, "SELL");
    EXPECT_EQ(snapshot.instruments.size(), 2u);
    // log(0) is the first stream session the fake recorded, the one this connect opened.
    EXPECT_EQ(connection.tracking_id, back_end.stream.log(0).tracking_id);
    EXPECT_FALSE(connection.tracking_id.empty());

    // The opening handshake: our fields in order, no User-Agent, tracking id 0 in the address.
    const auto handshake = back_end.stream.log(0).handshake;
    // header_names gives every field in the order received, so any added, missing or reordered
    // field fails this comparison.
    EXPECT_EQ(handshake.header_names(), (std::vector<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                                                  "Sec-WebSocket-Version", "Cookie", "Origin"}));
    // Host is the loopback address with the fake's port written out explicitly.
    EXPECT_EQ(handshake.header_values("Host"), std::vector<std::string>{"127.0.0.1:" + std::to_string(back_end.server.port())});
    EXPECT_EQ(handshake.header_values("Cookie"), std::vector<std::string>{back_end.cookie});
    EXPECT_EQ(handshake.header_values("Origin"), std::vector<std::string>{back_end.server.base_url()});
    EXPECT_EQ(handshake.header_values("Connection"), std::vector<std::string>{"Upgrade"});
    EXPECT_EQ(handshake.query_param("X-Atmosphere-tracking-id"), "0");
    EXPECT_EQ(handshake.path(), "/client/connector");
}

// Each StreamSync test runs twice, named "wss" and "ws" after the transport.
INSTANTIATE_TEST_SUITE_P(Transports, StreamSync, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "wss" : "ws"; });

// The first phase is cut to 400 ms, while a single read may wait 120 s. Only the phase's own
// deadline can make connect fail within the 60 s wait below.
TEST(StreamSyncPhases, WithoutAccountsTheFirstPhaseEndsAtItsDeadlineAndFails) {
    fake::FakeAccountBook book = fake::FakeAccountBook::sample(kAccounts);
    book.send_accounts = false;
    FakeBackEnd back_end(true, book);
    DxTimings timings = fast_timings();
    timings.sync_first_phase = 400ms;
    // The stream falls silent after its frames: only the phase's deadline can end a read this long.
    timings.sync_read_timeout = 120s;
    const auto start = Clock::now();
    // connect runs on another thread, so a read that ignores the phase deadline shows up as an
    // unready future instead of a hung test. 60 s lies between the 400 ms phase and the 120 s read
    // time-out.
    auto connected = std::async(std::launch::async, [&] { return back_end.connect(timings); });
    ASSERT_EQ(connected.wait_for(60s), std::future_status::ready) << "a read outlived the phase";
    try {
        connected.get();
        ADD_FAILURE() << "synchronised without an account list";
    } catch (const CoreError& error) {
        // The deadline's own text: a close or a read error would have said so.
        EXPECT_EQ(error.fmt(), "WebSocket error: the stream sent no account list during synchronisation");
    }
    // The failure came no earlier than the phase's 400 ms, so the missing accounts were not
    // reported early.
    EXPECT_GE(Clock::now() - start, 400ms);
    // The connection is released without a Close frame.
    ASSERT_TRUE(back_end.stream.wait_for_end(0, 5s));
    // client_closed false: the fake saw the connection end without a Close frame from the client.
    EXPECT_FALSE(back_end.stream.log(0).client_closed);
}

// The second phase is 200 ms from the account list on, while quotes keep arriving every 10 ms for
// up to about 10 s. Only the second phase's deadline can end synchronisation within the 5 s bound.
TEST(StreamSyncPhases, AccountsEndsTheFirstPhaseWhileFramesKeepComing) {
    FakeBackEnd back_end;
    // Timed from the account list on: setting up the connection takes what a busy machine gives it.
    std::promise<Clock::time_point> accounts_sent;
    auto accounts_sent_at = accounts_sent.get_future();
    // The promise is fulfilled on the fake's side just before the ACCOUNTS frame goes out. connect
    // cannot finish before that, so get() below returns at once.
    back_end.stream.script_next([&accounts_sent](fake::StreamSession& session) {
        accounts_sent.set_value(Clock::now());
        session.send_text(accounts_frame("default:1001"));
        // Frames for 10 s, unless the client goes first.
        for (int i = 0; i < 1000 && session.send_text(quote_frame("A", i)); ++i) session.pause(10ms);
    });
    DxTimings timings = fast_timings();
    timings.sync_first_phase = 30s;
    timings.sync_second_phase = 200ms;
    StreamConnection connection = back_end.connect(timings);
    const auto elapsed = Clock::now() - accounts_sent_at.get();

    // At least the 200 ms of the second phase passed after the account list, so synchronisation
    // did not stop at the ACCOUNTS frame.
    EXPECT_GE(elapsed, 200ms);
    EXPECT_LT(elapsed, 5s);  // neither the first phase's deadline nor the end of the frames
    EXPECT_EQ(connection.sync_end, SyncEnd::Deadline);  // frames were still coming
    EXPECT_EQ(connection.snapshot.current_account_id(), "default:1001");
    // "A" is the only symbol the quotes carry, and they are all sent after ACCOUNTS. A price for
    // it shows that second-phase frames reached the snapshot.
    EXPECT_EQ(connection.snapshot.prices.count("A"), 1u);  // the second phase's frames were applied
}

// A stream that goes quiet after the account list: connect ends with the second phase, not after a whole
// read time-out.
TEST(StreamSyncPhases, AQuietStreamEndsTheSecondPhaseOnTime) {
    // After the account list the fake sends nothing. With a 20 s read time-out, a read that
    // ignored the 200 ms second phase would push connect past the 10 s bound.
    FakeBackEnd back_end;
    back_end.stream.script_next([](fake::StreamSession& session) {
        session.send_text(accounts_frame("default:1001"));
        session.pause(60s);  // ends when the client goes
    });
    DxTimings timings = fast_timings();
    timings.sync_second_phase = 200ms;
    timings.sync_read_timeout = 20s;
    const auto start = Clock::now();
    StreamConnection connection = back_end.connect(timings);
    EXPECT_LT(Clock::now() - start, 10s) << "a read outlived the second phase";
    EXPECT_EQ(connection.sync_end, SyncEnd::Deadline);
    EXPECT_EQ(connection.snapshot.current_account_id(), "default:1001");
    EXPECT_TRUE(connection.snapshot.connected);
}

// Tracking ids arrive as bare text frames of UUID form, and "id|frame" carries one ahead of the
// ACCOUNTS envelope in a single message. In the first phase each id replaces the previous one (id1
// then id2 leaves id2). After ACCOUNTS an id is taken only when none is held (id3 then id1 leaves
// id3). With no id at all the result is the empty string.
TEST(StreamSyncPhases, TrackingIdRules) {
    const std::string id1 = "11111111-1111-4111-8111-111111111111";
    const std::string id2 = "22222222-2222-4222-8222-222222222222";
    const std::string id3 = "33333333-3333-4333-8333-333333333333";
    struct Case {
        const char* name;
        std::vector<std::string> frames;
        std::string expected;
    };
    const Case cases[] = {
        {"the later id of the first phase wins", {id1, id2, accounts_frame("default:1001"), id3}, id2},
        {"the second phase takes an id only when none is held", {accounts_frame("default:1001"), id3, id1}, id3},
        {"an id in the ACCOUNTS frame is taken in the first phase", {id1, id2 + "|" + accounts_frame("default:1001")}, id2},
        {"no id at all", {accounts_frame("default:1001")}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackEnd back_end;
        // The script sends its frames back to back and then returns. The cases rely on send order,
        // not on timing.
        back_end.stream.script_next([&](fake::StreamSession& session) {
            for (const auto& frame : c.frames) session.send_text(frame);
        });
        EXPECT_EQ(back_end.connect().tracking_id, c.expected);
    }
}

// The second phase is given 60 s, so an end well before it can only come from the server's close.
// connect still returns a connected snapshot with the quote applied.
TEST(StreamSyncPhases, ServerCloseAfterTheAccountListStillSucceeds) {
    FakeBackEnd back_end;
    back_end.stream.script_next([](fake::StreamSession& session) {
        session.send_text(accounts_frame("default:1001"));
        session.send_text(quote_frame("A", 1.5));
        session.close_stream();
    });
    DxTimings timings = fast_timings();
    timings.sync_second_phase = 60s;
    StreamConnection connection = back_end.connect(timings);
    EXPECT_EQ(connection.sync_end, SyncEnd::ServerClose);  // not the phase's deadline
    EXPECT_EQ(connection.snapshot.prices.at("A").bid, 1.5);
    EXPECT_EQ(connection.snapshot.current_account_id(), "default:1001");
    EXPECT_TRUE(connection.snapshot.connected);
    // The server's Close is still there for the socket's next read after connect has returned.
    EXPECT_EQ(connection.socket->read().kind, StreamReadKind::Close);
}

// Before the account list, both a clean server close and a dropped connection fail connect with a
// WebSocket-kind error rather than a synchronisation time-out.
TEST(StreamSyncPhases, StreamEndingBeforeTheAccountListFailsAsANetworkFault) {
    struct Case {
        const char* name;
        std::function<void(fake::StreamSession&)> script;
        std::string text;
    };
    const Case cases[] = {
        {"server close", [](fake::StreamSession& session) {
             session.send_text(quote_frame("A", 1.5));
             session.close_stream();
         }, "WebSocket error: the stream closed during synchronisation"},
        // The text names the read error after the same words.
        {"connection dropped", [](fake::StreamSession& session) {
             session.send_text(quote_frame("A", 1.5));
             // drop ends the connection without a Close frame. The message then adds the read
             // error's text after ": ", so only the prefix is compared.
             session.drop();
         }, "WebSocket error: the stream closed during synchronisation: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackEnd back_end;
        back_end.stream.script_next(c.script);
        DxTimings timings = fast_timings();
        timings.sync_first_phase = 10s;  // ended by the close, never by the deadline
        // A 10 s read time-out keeps a single read from ending before the close or drop arrives.
        timings.sync_read_timeout = 10s;
        try {
            back_end.connect(timings);
            ADD_FAILURE() << "synchronised without an account list";
        } catch (const CoreError& error) {
            EXPECT_EQ(error.kind(), CoreError::Kind::WebSocket);
            // rfind(text, 0) == 0 holds exactly when fmt() begins with the expected text.
            EXPECT_EQ(error.fmt().rfind(c.text, 0), 0u) << error.fmt();
        }
    }
}

// A binary frame and a ping before the account list neither end nor upset synchronisation. Current
// account "default:1002" shows that the text frame after them was read.
TEST(StreamSyncPhases, BinaryFramesAndPingsAreIgnored) {
    FakeBackEnd back_end;
    back_end.stream.script_next([](fake::StreamSession& session) {
        session.send_binary("\x01\x02");
        session.send_ping();
        session.send_text(accounts_frame("default:1002"));
    });
    StreamConnection connection = back_end.connect();
    EXPECT_EQ(connection.snapshot.current_account_id(), "default:1002");
}

// ---- Failures to open ----

void expect_websocket_error(const std::function<void()>& open, const std::string& text_part) {
    // The check passes only if open throws a CoreError of kind WebSocket whose formatted text
    // contains text_part. Returning normally fails the test, and any other exception type
    // propagates out of the check.
    try {
        open();
        FAIL() << "no error";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), CoreError::Kind::WebSocket);
        EXPECT_NE(e.fmt().find(text_part), std::string::npos) << e.fmt();
    }
}

TEST(StreamOpen, Failures) {
    FakeBackEnd back_end;
    const std::string base = back_end.server.base_url();
    expect_websocket_error([&] { connect_stream(base, "a=1\r\nX: y", back_end.stream_options()); },
                           "Failed to build WS request: ");
    expect_websocket_error([&] { connect_stream(base, "DXSESSION=forged", back_end.stream_options()); }, "401");
    StreamOptions other_ca = back_end.stream_options();
    // A new fake instance has its own CA, which did not sign back_end's server certificate.
    other_ca.trust.ca_pem = fake::FakeDxTrade().ca_pem();
    expect_websocket_error([&] { connect_stream(base, back_end.cookie, other_ca); }, "certificate verify failed");
    expect_websocket_error([&] { connect_stream("ftp://127.0.0.1:1", back_end.cookie, back_end.stream_options()); },
                           "Failed to build WS request: ");

    // A port where nobody listens.
    boost::asio::io_context io;
    // Binding port 0 has the system pick a free port. Closing the acceptor leaves nothing
    // listening there, so the connect is refused.
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto closed_port = probe.local_endpoint().port();
    probe.close();
    expect_websocket_error(
        [&] { connect_stream("http://127.0.0.1:" + std::to_string(closed_port), "", back_end.stream_options()); },
        "refused");
}

// The certificate names only "localhost", while base_url addresses 127.0.0.1. Even with the right
// CA trusted, the name check fails as a TLS error.
TEST(StreamOpen, HostNameIsVerified) {
    fake::FakeDxTradeOptions options;
    options.certificate_names = {"localhost"};
    fake::FakeDxTrade server(options);
    fake::FakeStream stream(server);
    StreamOptions stream_options;
    stream_options.trust.ca_pem = server.ca_pem();
    stream_options.timings = fast_timings();
    expect_websocket_error([&] { connect_stream(server.base_url(), "", stream_options); }, "TLS error");
}

TEST(StreamOpen, OpeningIsBounded) {
    // A peer that accepts the TCP connection and never answers the TLS handshake.
    boost::asio::io_context io;
    // The acceptor listens but never accepts or reads, so the TLS handshake gets no answer. The
    // 300 ms connect_timeout must end the attempt well inside 2 s.
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    FakeBackEnd back_end;
    StreamOptions options = back_end.stream_options();
    options.timings.connect_timeout = 300ms;
    const auto start = Clock::now();
    expect_websocket_error(
        [&] { connect_stream("https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()), "", options); },
        "timed out");
    EXPECT_LT(Clock::now() - start, 2s);
}

}  // namespace
}  // namespace tallomir
