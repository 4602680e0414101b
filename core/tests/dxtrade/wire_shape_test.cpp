// What the agent puts on the wire: header sets and their order, the two Cookie headers, Content-Length.
#include "dx_test_support.h"
#include "dxtrade/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tallomir {
namespace {

using fake::FakeDxTrade;
using fake::HeaderLines;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pair;

// Keeps only the header names, in order, so list tests can compare order without values.
std::vector<std::string> names(const HeaderList& headers) {
    std::vector<std::string> out;
    for (const auto& header : headers) out.push_back(header.first);
    return out;
}

// A page load through HttpAgent sends Host and User-Agent first, then the page_load_headers
// entries in table order, and nothing after them.
TEST(WireShapeTest, PageLoadSendsTheElevenNavigationHeadersAfterHostAndUserAgent) {
    FakeDxTrade fake;
    HttpAgent agent(testing::fast_settings(fake));
    HttpResponse response = agent.send({"GET", fake.base_url(), page_load_headers(), std::nullopt});
    ASSERT_EQ(response.status, 200);

    auto recorded = fake.requests().at(0);
    // Host is built from the loopback address and the fake's port.
    HeaderLines expected = {{"Host", "127.0.0.1:" + std::to_string(fake.port())},
                            {"User-Agent", std::string(kBrowserUserAgent)}};
    for (const auto& header : page_load_headers()) expected.push_back(header);
    EXPECT_EQ(recorded.headers, expected);
    EXPECT_EQ(recorded.method, "GET");
    EXPECT_EQ(recorded.target, "/");
}

// Login headers have no X-CSRF-Token; switch headers add it right after X-Requested-With, and both
// lists end with Cookie. The rest_headers check pins every value: an empty token, tracking id and
// cookie stay as empty headers, Origin is the base URL, and Referer is the base URL plus a slash.
TEST(WireShapeTest, LoginAndSwitchHeaderListsFollowTheirTables) {
    const std::string base = "https://dx.example/web";
    EXPECT_THAT(names(login_headers(base, "a=1")),
                ElementsAre("Content-Type", "Accept", "Accept-Language", "Accept-Encoding", "X-Requested-With",
                            "Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                            "Sec-Fetch-Site", "Origin", "Referer", "Cookie"));
    EXPECT_THAT(names(switch_headers(base, "tok", "")),
                ElementsAre("Content-Type", "Accept", "Accept-Language", "Accept-Encoding", "X-Requested-With",
                            "X-CSRF-Token", "Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest",
                            "Sec-Fetch-Mode", "Sec-Fetch-Site", "Origin", "Referer", "Cookie"));
    HeaderList rest = rest_headers(base, "", "", "");
    EXPECT_THAT(rest, ElementsAre(Pair("Content-Type", "application/json; charset=UTF-8"), Pair("Accept", "*/*"),
                                  Pair("Accept-Language", "en-US,en;q=0.9"),
                                  Pair("Accept-Encoding", "gzip, deflate, br, zstd"),
                                  Pair("X-Requested-With", "XMLHttpRequest"), Pair("X-CSRF-Token", ""),
                                  Pair("X-Atmosphere-tracking-id", ""),
                                  Pair("Sec-CH-UA", R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")"),
                                  Pair("Sec-CH-UA-Mobile", "?0"), Pair("Sec-CH-UA-Platform", "\"Linux\""),
                                  Pair("Sec-Fetch-Dest", "empty"), Pair("Sec-Fetch-Mode", "cors"),
                                  Pair("Sec-Fetch-Site", "same-origin"), Pair("Origin", base),
                                  Pair("Referer", base + "/"), Pair("Cookie", "")));
    // Pins the length of the Sec-CH-UA constant, so any change to its quoting is caught.
    EXPECT_EQ(std::string(kSecChUa).size(), 65u);
}

TEST(WireShapeTest, RestRequestCarriesSessionHeadersInOrderThenAgentCookieAndContentLength) {
    FakeDxTrade fake;
    auto client = testing::logged_in_client(fake);
    // The agent learns a cookie of its own from an earlier answer.
    fake.script("PUT", "/api/marketdata", fake::Answer{200, "{}", {{"Set-Cookie", "LB=node7; Path=/"}}, false, {}, false});
    client->subscribe_quotes({"AAPL"});
    // The first subscribe already let the agent store LB; clearing the log leaves only the second
    // call's requests to check.
    fake.clear_requests();

    client->subscribe_quotes({"MSFT"});
    // The second call's instruments-subscribe request is the one checked.
    auto recorded = fake.requests_to("/api/instruments/subscribeInstrumentSymbols").at(0);
    // The expected wire order is Host, User-Agent, the client's default headers with their own
    // Cookie, then a second Cookie from the agent's store, then Content-Length.
    HeaderLines expected = {{"Host", "127.0.0.1:" + std::to_string(fake.port())},
                            {"User-Agent", std::string(kBrowserUserAgent)}};
    for (const auto& header : client->default_headers()) expected.push_back(header);
    const std::string body = R"({"instruments":["MSFT"]})";
    expected.emplace_back("Cookie", "LB=node7");
    // Content-Length is the byte count of the compact body.
    expected.emplace_back("Content-Length", std::to_string(body.size()));
    EXPECT_EQ(recorded.headers, expected);
    EXPECT_EQ(recorded.body, body);
    EXPECT_EQ(recorded.header_values("Cookie").size(), 2u);  // the session's, then the agent's
    // A REST answer's cookie reaches only the agent's store, never the session's jar.
    EXPECT_EQ(client->cookie_jar().count("LB"), 0u);
}

// A POST to order history and a DELETE cancel, neither with a body, send no Content-Length and no
// Transfer-Encoding. They still send exactly one Content-Type, and every request carries the
// client's tracking id.
TEST(WireShapeTest, RequestWithoutBodyCarriesNoContentLengthNorTransferEncoding) {
    FakeDxTrade fake;
    auto client = testing::logged_in_client(fake);
    // The from value -1 is passed through unchanged into the query.
    client->request_order_history(-1, 1700000000000);
    client->cancel_order("default:1001", "77");
    for (const auto& recorded : fake.requests()) {
        EXPECT_TRUE(recorded.header_values("Content-Length").empty()) << recorded.target;
        EXPECT_TRUE(recorded.header_values("Transfer-Encoding").empty()) << recorded.target;
        EXPECT_EQ(recorded.header_values("Content-Type").size(), 1u) << recorded.target;
        EXPECT_EQ(recorded.header_values("X-Atmosphere-tracking-id").at(0), client->tracking_id());
    }
    EXPECT_EQ(fake.requests().at(0).method, "POST");
    EXPECT_EQ(fake.requests().at(0).target, "/api/orders/historyToOrders?from=-1&to=1700000000000");
    EXPECT_EQ(fake.requests().at(1).method, "DELETE");
}

// With CSRF not required, the client is built directly with an empty token as the second argument,
// an empty tracking id as the third, and one session cookie; both headers are still sent once,
// each with an empty value.
TEST(WireShapeTest, EmptyTokenAndTrackingIdAreStillSentEmpty) {
    fake::FakeDxTradeOptions options;
    options.require_csrf = false;
    FakeDxTrade fake(options);
    auto [name, value] = fake.new_session();
    DxTradeClient client(fake.base_url(), "", "", HttpAgent(testing::fast_settings(fake)), CookieJar{{name, value}},
                         "default:1001");
    client.cancel_order("default:1001", "1");
    auto recorded = fake.requests().at(0);
    EXPECT_THAT(recorded.header_values("X-CSRF-Token"), ElementsAre(""));
    EXPECT_THAT(recorded.header_values("X-Atmosphere-tracking-id"), ElementsAre(""));
}

// Trailing slashes are dropped from the base URL and its path is kept. The base plus "//" reduces
// to the fake's base, requests go under /dxweb/api, and Origin and Referer keep the path.
TEST(WireShapeTest, BaseUrlWithPathIsKeptInOriginAndReferer) {
    fake::FakeDxTradeOptions options;
    options.base_path = "/dxweb";
    FakeDxTrade fake(options);
    auto [name, value] = fake.new_session();
    DxTradeClient client(fake.base_url() + "//", options.csrf_token, "", HttpAgent(testing::fast_settings(fake)),
                         CookieJar{{name, value}}, "default:1001");
    EXPECT_EQ(client.base_url(), fake.base_url());
    client.search_symbol("AA");
    auto recorded = fake.requests().at(0);
    EXPECT_EQ(recorded.path(), "/dxweb/api/suggest");
    EXPECT_THAT(recorded.header_values("Origin"), ElementsAre(fake.base_url()));
    EXPECT_THAT(recorded.header_values("Referer"), ElementsAre(fake.base_url() + "/"));
}

}  // namespace
}  // namespace tallomir
