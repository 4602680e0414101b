// Connecting: hello, version check, startApi, and the ways a gateway can refuse or fail us.

#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tallomir::tws {
namespace {

using namespace testing;
using fake_tws::FakeTws;
using fake_tws::HandshakeMode;
using ::testing::HasSubstr;

TEST(Handshake, ConnectsAndReportsVersionAccountsAndNextId) {
    fake_tws::Options options;
    options.accounts = {"DU111", "DU222"};
    options.next_valid_id = 42;
    FakeTws fake(options);

    // Client id 2001 is what startApi must carry below.
    auto client = connect_to(fake, 2001);

    EXPECT_EQ(client->server_version(), 176);
    EXPECT_EQ(client->connection_time(), "20250415 19:38:30 British Summer Time");
    EXPECT_EQ(client->accounts_at_connect(), (std::vector<std::string>{"DU111", "DU222"}));
    EXPECT_TRUE(client->is_connected());
    // Ids start at the gateway's next valid id, and each call hands out the next one: 42, then 43.
    EXPECT_EQ(client->next_order_id(), 42);
    EXPECT_EQ(client->next_order_id(), 43);

    // The hello is "API\0" + v100..176; startApi carries the client id and empty capabilities.
    EXPECT_EQ(fake.hellos(), (std::vector<std::string>{"v100..176"}));
    auto start = fake.wait_for(71, 30s);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->fields, (fake_tws::Fields{"71", "2", "2001", ""}));
}

TEST(Handshake, AcceptsAddressText) {
    FakeTws fake;
    // One "host:port" string instead of host and port given apart.
    auto client = Client::connect("127.0.0.1:" + std::to_string(fake.port()), 3, short_timings());
    EXPECT_TRUE(client->is_connected());
}

TEST(Handshake, TriesEveryResolvedAddress) {
    // "localhost" may resolve to ::1 first; the fake listens on 127.0.0.1 only.
    FakeTws fake;
    auto client = Client::connect("localhost:" + std::to_string(fake.port()), 3, short_timings());
    EXPECT_TRUE(client->is_connected());
}

TEST(Handshake, RefusesMalformedAddresses) {
    // Empty text, no port, an empty port, no host, a non-numeric port, and a port above 65535.
    // Each must fail as a Connect error calling the address invalid.
    for (const char* address : {"", "127.0.0.1", "127.0.0.1:", ":4002", "127.0.0.1:port", "127.0.0.1:70000"}) {
        try {
            Client::connect(std::string_view(address), 1, short_timings());
            ADD_FAILURE() << address;
        } catch (const TwsError& e) {
            EXPECT_EQ(e.kind(), TwsError::Kind::Connect) << address;
            EXPECT_THAT(e.what(), HasSubstr("invalid address")) << address;
        }
    }
}

TEST(Handshake, RefusesOtherServerVersions) {
    // Versions on both sides of 176, near and far; only 176 itself is accepted.
    for (int version : {173, 175, 177, 201}) {
        fake_tws::Options options;
        options.server_version = version;
        FakeTws fake(options);
        try {
            connect_to(fake);
            ADD_FAILURE() << version;
        } catch (const TwsError& e) {
            EXPECT_EQ(e.kind(), TwsError::Kind::Version);
            // The message names both the version offered and the one required.
            EXPECT_EQ(std::string(e.what()), "TWS/Gateway server version " + std::to_string(version) +
                                                 " is not supported; 176 is required");
        }
        // Nothing was started with a server we cannot speak to.
        EXPECT_TRUE(fake.received_with_id(71).empty());
        // The client hangs up after refusing the version.
        EXPECT_TRUE(fake.wait_for_sessions_closed(30s));
    }
}

TEST(Handshake, NobodyListening) {
    try {
        // A port with no listener, so the connect itself is refused.
        Client::connect("127.0.0.1", FakeTws::closed_port(), 1, short_timings());
        FAIL();
    } catch (const TwsError& e) {
        EXPECT_EQ(e.kind(), TwsError::Kind::Connect);
        EXPECT_THAT(e.what(), HasSubstr("Connection refused"));  // the broker's hint looks for these words
    }
}

TEST(Handshake, PeerClosesDuringHandshake) {
    // Whether the gateway hangs up before or after the hello, the failure is a Handshake error
    // saying the connection was reset.
    for (auto mode : {HandshakeMode::CloseAfterAccept, HandshakeMode::CloseAfterHello}) {
        fake_tws::Options options;
        options.handshake = mode;
        FakeTws fake(options);
        try {
            connect_to(fake);
            ADD_FAILURE();
        } catch (const TwsError& e) {
            EXPECT_EQ(e.kind(), TwsError::Kind::Handshake);
            EXPECT_THAT(e.what(), HasSubstr("connection reset"));
        }
    }
}

TEST(Handshake, SilentGatewayEndsAtTheDeadline) {
    for (auto mode : {HandshakeMode::NoAnswer, HandshakeMode::SilentAfterStartApi}) {
        fake_tws::Options options;
        options.handshake = mode;
        FakeTws fake(options);
        Timings timings = short_timings();
        // A short deadline, so the test can show it is kept. The error names 200 ms, and the whole
        // attempt ends well inside 2 s.
        timings.handshake = 200ms;
        const auto start = std::chrono::steady_clock::now();
        try {
            connect_to(fake, 7, timings);
            ADD_FAILURE();
        } catch (const TwsError& e) {
            EXPECT_EQ(e.kind(), TwsError::Kind::Timeout);
            EXPECT_THAT(e.what(), HasSubstr("200 ms"));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_TRUE(fake.wait_for_sessions_closed(30s));  // we hung up
    }
}

TEST(Handshake, ClientIdInUseIsReportedWithTheGatewaysText) {
    FakeTws fake;
    // This connection holds client id 9. A second one with the same id is refused with code 326
    // and the gateway's text, while this one stays up and id 10 still connects.
    auto first = connect_to(fake, 9);
    try {
        connect_to(fake, 9);
        FAIL();
    } catch (const TwsError& e) {
        EXPECT_EQ(e.kind(), TwsError::Kind::Handshake);
        EXPECT_EQ(e.code(), 326);
        EXPECT_EQ(std::string(e.what()),
                  "TWS error 326: Unable to connect as the client id is already in use. Retry with a unique client "
                  "id.");
    }
    EXPECT_TRUE(first->is_connected());
    EXPECT_NO_THROW(connect_to(fake, 10));
}

TEST(Handshake, ErrorThenClose) {
    fake_tws::Options options;
    options.handshake = HandshakeMode::ErrorThenClose;
    options.handshake_error_code = 502;
    // The gateway's own code and text are carried into the error.
    options.handshake_error_text = "Couldn't connect to TWS.";
    FakeTws fake(options);
    try {
        connect_to(fake);
        FAIL();
    } catch (const TwsError& e) {
        EXPECT_EQ(e.code(), 502);
        EXPECT_THAT(e.what(), HasSubstr("Couldn't connect to TWS."));
    }
}

TEST(Handshake, ReleasingTheLastHandleClosesTheSocket) {
    FakeTws fake;
    {
        // One open session while the handle lives. Once the scope drops it, the fake must see the
        // session close.
        auto client = connect_to(fake);
        EXPECT_EQ(fake.open_sessions(), 1);
    }
    EXPECT_TRUE(fake.wait_for_sessions_closed(30s));
}

}  // namespace
}  // namespace tallomir::tws
