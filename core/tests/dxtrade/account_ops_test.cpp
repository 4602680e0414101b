// Account switch, quote subscriptions, order history and the operations without a request.
#include "dx_test_support.h"
#include "dxtrade/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tallomir {
namespace {

using fake::Answer;
using fake::FakeDxTrade;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A switch that succeeds must update three places together: the client's account id, the account
// the fake now serves, and the jar's DXACCOUNT cookie taken from the answer.
TEST(SwitchAccountTest, AcceptedSwitchStoresTheIdAndTheAnswersCookies) {
    FakeDxTrade fake;
    auto client = testing::logged_in_client(fake, "default:1001");
    client->switch_account("default:1002");
    EXPECT_EQ(client->current_account_id(), "default:1002");
    EXPECT_EQ(fake.current_account(), "default:1002");
    EXPECT_EQ(client->cookie_jar().at("DXACCOUNT"), "default:1002");

    // Index 0 is the switch itself: logged_in_client builds the client from a ready cookie and
    // token and sends nothing.
    auto recorded = fake.requests().at(0);
    EXPECT_EQ(recorded.method, "POST");
    // The colon in the account id is percent-encoded as %3A in the query.
    EXPECT_EQ(recorded.target, "/api/accounts/switch?accountId=default%3A1002");
    // The switch carries the CSRF token exactly once, but it carries no tracking id and no
    // Content-Length header, because the POST has no body.
    EXPECT_TRUE(recorded.header_values("X-Atmosphere-tracking-id").empty());
    EXPECT_EQ(recorded.header_values("X-CSRF-Token").size(), 1u);
    EXPECT_TRUE(recorded.header_values("Content-Length").empty());
    // Later requests carry the switch's cookie in the session's Cookie header.
    client->cancel_order("default:1002", "1");
    // HasSubstr, because the same Cookie header also holds the login session cookie next to
    // DXACCOUNT.
    EXPECT_THAT(fake.requests().back().header_values("Cookie").at(0), HasSubstr("DXACCOUNT=default:1002"));
}

TEST(SwitchAccountTest, RefusedSwitchIsAnErrorAndKeepsTheAccount) {
    FakeDxTrade fake;
    // The refused answer also sets a cookie, to show that cookies from a failed answer still reach
    // the jar (checked further down).
    fake.script("POST", "/api/accounts/switch",
                Answer{403, "not yours", {{"Set-Cookie", "AUDIT=refused"}}, false, {}, false});
    auto client = testing::logged_in_client(fake, "default:1001");
    ::testing::internal::CaptureStderr();
    try {
        // The space and the ampersand make the encoding visible: %20 and %26 appear in the error
        // URL, and the fake decodes them back to the raw id.
        client->switch_account("acct 9&x");
        FAIL() << "a refused switch passed for a success";
    } catch (const CoreError& error) {
        EXPECT_EQ(error.kind(), CoreError::Kind::Http);
        // The error detail has the form "HTTP <status> from <full request URL>: <answer body>".
        EXPECT_EQ(error.detail(), "HTTP 403 from " + fake.base_url() + "/api/accounts/switch?accountId=acct%209%26x: not yours");
    }
    // The refusal is also logged to stderr under the [auth] tag, with the raw, unencoded account
    // id.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[auth] switch_account got 403 for account acct 9&x: not yours\n");
    EXPECT_EQ(client->current_account_id(), "default:1001");
    EXPECT_EQ(client->cookie_jar().at("AUDIT"), "refused");
    EXPECT_EQ(fake.requests().at(0).query_param("accountId"), "acct 9&x");
}

// Nothing listens on loopback port 1, so the switch fails before any answer arrives. Both the
// account id and the jar must still equal what was passed in.
TEST(SwitchAccountTest, UnreachableBackEndLeavesJarAndAccount) {
    CookieJar jar{{"SID", "1"}};
    DxTradeClient client("https://127.0.0.1:1", "t", "", HttpAgent(), jar, "A");
    EXPECT_THROW(client.switch_account("B"), CoreError);
    EXPECT_EQ(client.current_account_id(), "A");
    EXPECT_EQ(client.cookie_jar(), jar);
}

// The free function reports a refusal as a returned error rather than throwing, and it returns an
// empty optional when the switch succeeds.
TEST(SwitchAccountTest, LoginFormReturnsTheRefusalInsteadOfThrowing) {
    FakeDxTrade fake;
    fake.script("POST", "/api/accounts/switch", Answer::json(500, "busy"));
    auto [name, value] = fake.new_session();
    CookieJar jar{{name, value}};
    HttpAgent agent(testing::fast_settings(fake));
    ::testing::internal::CaptureStderr();
    auto refused = dx_switch_account(agent, fake.base_url(), fake.options().csrf_token, "default:1002", jar);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[auth] switch_account got 500"));
    ASSERT_TRUE(refused.has_value());
    EXPECT_THAT(refused->detail(), HasSubstr("HTTP 500 from "));
    // The scripted 500 is used up by the first call, so this call meets the fake's default answer
    // and returns no error.
    EXPECT_FALSE(dx_switch_account(agent, fake.base_url(), fake.options().csrf_token, "default:1002", jar).has_value());
}

// Each call sends two PUTs, instrument symbols first and market data second. An empty symbol list
// still sends both, with empty arrays.
TEST(SubscribeQuotesTest, SendsBothSubscriptionsWithTheSymbolsInOrder) {
    FakeDxTrade fake;
    auto client = testing::logged_in_client(fake);
    client->subscribe_quotes({"MSFT", "AAPL"});
    client->subscribe_quotes({});
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "PUT /api/instruments/subscribeInstrumentSymbols");
    EXPECT_EQ(requests[0].body, R"({"instruments":["MSFT","AAPL"]})");
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "PUT /api/marketdata");
    EXPECT_EQ(requests[1].body, R"({"symbolsToAdd":["MSFT","AAPL"],"symbolsToRemove":[]})");
    EXPECT_EQ(requests[2].body, R"({"instruments":[]})");
    EXPECT_EQ(requests[3].body, R"({"symbolsToAdd":[],"symbolsToRemove":[]})");
}

// A failing first PUT does not stop the market-data PUT, and the error that is thrown is the first
// request's failure.
TEST(SubscribeQuotesTest, FirstFailureStillSendsTheSecondAndIsReturned) {
    FakeDxTrade fake;
    fake.script("PUT", "/api/instruments/subscribeInstrumentSymbols", Answer::json(500, "down"));
    auto client = testing::logged_in_client(fake);
    try {
        client->subscribe_quotes({"AAPL"});
        FAIL() << "a failed subscription passed for a success";
    } catch (const CoreError& error) {
        EXPECT_THAT(error.detail(), HasSubstr("HTTP 500 from " + fake.base_url() + "/api/instruments/subscribeInstrumentSymbols"));
    }
    EXPECT_EQ(fake.requests_to("/api/marketdata").size(), 1u);
}

// Both times go out as plain signed decimals: -1 stays -1, and the millisecond value is written in
// full, without an exponent. The POST has an empty body.
TEST(OrderHistoryTest, TimesInDecimalAndFailureReturned) {
    FakeDxTrade fake;
    auto client = testing::logged_in_client(fake);
    client->request_order_history(-1, 1734170000000);
    EXPECT_EQ(fake.requests().at(0).target, "/api/orders/historyToOrders?from=-1&to=1734170000000");
    EXPECT_EQ(fake.requests().at(0).body, "");

    fake.script("POST", "/api/orders/historyToOrders", Answer::json(401, "Session expired"));
    // A 401 answer, such as an expired session, is thrown as an error like any other failure.
    EXPECT_THROW(client->request_order_history(0, 1), CoreError);
}

// broker_name, get_positions, get_orders and disconnect are answered locally; the fake must record
// no request. broker_name still works after disconnect.
TEST(BrokerOpsTest, OperationsWithoutRequest) {
    FakeDxTrade fake;
    auto client = testing::logged_in_client(fake);
    EXPECT_EQ(client->broker_name(), "dxtrade");
    EXPECT_TRUE(client->get_positions().positions.empty());
    EXPECT_TRUE(client->get_orders().orders.empty());
    client->disconnect();
    EXPECT_EQ(client->broker_name(), "dxtrade");
    EXPECT_TRUE(fake.requests().empty());
}

// Odd i searches symbols, and even i switches accounts: i = 0 and 4 switch to 1001, i = 2 and 6 to
// 1002. Every call must succeed and each must send exactly one request, 8 in all.
TEST(BrokerOpsTest, OperationsRunTogetherFromSeveralThreads) {
    FakeDxTrade fake;
    auto client = testing::logged_in_client(fake);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            try {
                if (i % 2) client->search_symbol("AA");
                else client->switch_account(i % 4 ? "default:1002" : "default:1001");
            } catch (const CoreError&) {
                ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(fake.requests().size(), 8u);
}

}  // namespace
}  // namespace tallomir
