// The HTTP agent against the fake back end: redirects, TLS trust, plain http, decoding, limits, failures.
#include "dx_test_support.h"
#include "dxtrade/ca_bundle.h"
#include "dxtrade/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tallomir {
namespace {

using fake::Answer;
using fake::FakeDxTrade;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One scripted answer for one method and path on the fake.
struct Hop {
    std::string method;
    std::string path;
    Answer answer;
};

// One row of the redirect table: the request to send, the hops the fake answers with, and what
// must come back and reach the fake.
struct RedirectCase {
    const char* name;
    std::string method;
    std::optional<std::string> body;
    std::vector<Hop> script;
    int expected_status;                // 0: the request fails
    std::string expected_error;         // part of the failure text
    std::vector<std::string> expected;  // "METHOD path body-size" of each recorded request
};

// Sizes are taken from the Content-Length header, with "-" when it is absent. So "POST /r0 7"
// means the 7-byte body {"a":1} was sent.
std::string describe(const fake::RecordedRequest& r) {
    std::string length = r.header_values("Content-Length").empty() ? "-" : r.header_values("Content-Length")[0];
    return r.method + " " + r.target + " " + length;
}

// Only GET follows redirects; for POST, PUT and DELETE the 3xx answer itself is returned, and its
// target is never requested.
TEST(HttpAgentTest, RedirectTable) {
    // chain(n) scripts n 302 hops /r0 to /r1 and onward, then a 200 at /rn. chain(4) needs 5
    // requests. chain(5) fails at the fifth 302, so /r5 is never requested.
    auto chain = [](int count) {
        std::vector<Hop> hops;
        for (int i = 0; i < count; ++i)
            hops.push_back({"GET", "/r" + std::to_string(i), Answer::redirect(302, "/r" + std::to_string(i + 1))});
        hops.push_back({"GET", "/r" + std::to_string(count), Answer::json(200, "{}")});
        return hops;
    };
    // 308 is followed with its query kept (/r1?x=1). A 302 without Location and a 300 are returned
    // unchanged.
    const RedirectCase cases[] = {
        {"302 followed as GET", "GET", std::nullopt, chain(1), 200, "", {"GET /r0 -", "GET /r1 -"}},
        {"four redirects in a row followed", "GET", std::nullopt, chain(4), 200, "",
         {"GET /r0 -", "GET /r1 -", "GET /r2 -", "GET /r3 -", "GET /r4 -"}},
        {"a fifth redirect fails", "GET", std::nullopt, chain(5), 0, "too many redirects",
         {"GET /r0 -", "GET /r1 -", "GET /r2 -", "GET /r3 -", "GET /r4 -"}},
        {"303 to a POST is the answer", "POST", "{\"a\":1}",
         {{"POST", "/r0", Answer::redirect(303, "/r1")}, {"GET", "/r1", Answer::json(200, "{}")}}, 303, "",
         {"POST /r0 7"}},
        {"301 to a DELETE is the answer", "DELETE", std::nullopt,
         {{"DELETE", "/r0", Answer::redirect(301, "/r1")}, {"GET", "/r1", Answer::json(200, "{}")}}, 301, "",
         {"DELETE /r0 -"}},
        {"302 to a PUT is the answer", "PUT", "{}", {{"PUT", "/r0", Answer::redirect(302, "/r1")}}, 302, "",
         {"PUT /r0 2"}},
        {"307 with a body is the answer", "POST", "{\"a\":1}", {{"POST", "/r0", Answer::redirect(307, "/r1")}}, 307, "",
         {"POST /r0 7"}},
        {"308 followed for GET", "GET", std::nullopt,
         {{"GET", "/r0", Answer::redirect(308, "/r1?x=1")}, {"GET", "/r1", Answer::json(200, "{}")}}, 200, "",
         {"GET /r0 -", "GET /r1?x=1 -"}},
        {"redirect without Location is the answer", "GET", std::nullopt, {{"GET", "/r0", Answer::json(302, "")}}, 302,
         "", {"GET /r0 -"}},
        {"other 3xx is the answer", "GET", std::nullopt, {{"GET", "/r0", Answer::redirect(300, "/r1")}}, 300, "",
         {"GET /r0 -"}},
    };
    // Each case uses its own fake, so the recorded requests belong to that case alone.
    for (const RedirectCase& c : cases) {
        FakeDxTrade fake;
        for (const Hop& hop : c.script) fake.script(hop.method, hop.path, hop.answer);
        HttpAgent agent(testing::fast_settings(fake));
        HttpRequest request{c.method, fake.origin() + "/r0", {{"Accept", "*/*"}}, c.body};
        // A status of 0 marks a case where send must throw an Http-kind CoreError containing the
        // expected text.
        if (c.expected_status == 0) {
            try {
                agent.send(request);
                ADD_FAILURE() << c.name << ": no failure";
            } catch (const CoreError& error) {
                EXPECT_EQ(error.kind(), CoreError::Kind::Http) << c.name;
                EXPECT_THAT(error.detail(), HasSubstr(c.expected_error)) << c.name;
            }
        } else {
            EXPECT_EQ(agent.send(request).status, c.expected_status) << c.name;
        }
        std::vector<std::string> seen;
        for (const auto& r : fake.requests()) seen.push_back(describe(r));
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

// The caller's Cookie header reaches only the first hop. The followed request carries only what
// the agent stored from the hop's Set-Cookie.
TEST(HttpAgentTest, FollowedRequestDropsSessionCookieAndCarriesTheAgentsCookies) {
    FakeDxTrade fake;
    fake.script("GET", "/r0", Answer{302, "", {{"Location", "/r1"}, {"Set-Cookie", "hop=1; Path=/"}}, false, {}, false});
    fake.script("GET", "/r1", Answer::json(200, "{}"));
    HttpAgent agent(testing::fast_settings(fake));
    HttpResponse response =
        agent.send({"GET", fake.origin() + "/r0", {{"Accept", "*/*"}, {"Cookie", "SID=session"}}, std::nullopt});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.url, fake.origin() + "/r1");
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(requests[0].header_values("Cookie"), ElementsAre("SID=session"));
    EXPECT_THAT(requests[1].header_values("Cookie"), ElementsAre("hop=1"));
}

// other_host is the same server under the name localhost. The token and tracking id are dropped
// because the host name differs, even though the address is the same.
TEST(HttpAgentTest, CrossHostRedirectDropsTokenAndTrackingId) {
    FakeDxTrade fake;
    const std::string other_host = "https://localhost:" + std::to_string(fake.port());
    fake.script("GET", "/r0", Answer::redirect(302, other_host + "/r1"));
    fake.script("GET", "/r1", Answer::json(200, "{}"));
    fake.script("GET", "/s0", Answer::redirect(302, "/s1"));
    fake.script("GET", "/s1", Answer::json(200, "{}"));
    HttpAgent agent(testing::fast_settings(fake));
    HeaderList headers = rest_headers(fake.origin(), "csrf", "track", "SID=1");
    agent.send({"GET", fake.origin() + "/r0", headers, std::nullopt});
    agent.send({"GET", fake.origin() + "/s0", headers, std::nullopt});
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_TRUE(requests[1].header_values("X-CSRF-Token").empty());
    EXPECT_TRUE(requests[1].header_values("X-Atmosphere-tracking-id").empty());
    // The Host header follows the new host of the redirect.
    EXPECT_THAT(requests[1].header_values("Host"), ElementsAre("localhost:" + std::to_string(fake.port())));
    // Same host: they stay.
    EXPECT_THAT(requests[3].header_values("X-CSRF-Token"), ElementsAre("csrf"));
    EXPECT_THAT(requests[3].header_values("X-Atmosphere-tracking-id"), ElementsAre("track"));
}

// A second, plain-http fake is the redirect target; it must never receive a request.
TEST(HttpAgentTest, NeverRedirectsFromHttpsToHttp) {
    FakeDxTrade fake;
    FakeDxTrade plain(testing::plain_options());
    fake.script("GET", "/r0", Answer::redirect(302, plain.origin() + "/r1"));
    HttpAgent agent(testing::fast_settings(fake));
    try {
        agent.send({"GET", fake.origin() + "/r0", {}, std::nullopt});
        FAIL() << "followed a redirect to http";
    } catch (const CoreError& error) {
        EXPECT_THAT(error.detail(), HasSubstr("https to http"));
    }
    EXPECT_TRUE(plain.requests().empty());
}

// fast_settings hands in the fake's CA. Once that is reset, only the built-in bundle is used,
// which lacks the fake's certificate, so the TLS failure names "certificate".
TEST(HttpAgentTest, TrustsTheTestCaOnlyWhenHandedIn) {
    FakeDxTrade fake;
    HttpRequest request{"GET", fake.origin() + "/", page_load_headers(), std::nullopt};

    EXPECT_EQ(HttpAgent(testing::fast_settings(fake)).send(request).status, 200);

    HttpAgentSettings builtin = testing::fast_settings(fake);
    builtin.trusted_ca_pem.reset();
    try {
        HttpAgent(builtin).send(request);
        FAIL() << "trusted a certificate outside the built-in bundle";
    } catch (const CoreError& error) {
        EXPECT_EQ(error.kind(), CoreError::Kind::Http);
        EXPECT_THAT(error.detail(), HasSubstr("certificate"));
    }
    EXPECT_THAT(std::string(builtin_ca_bundle()), HasSubstr("-----BEGIN CERTIFICATE-----"));
}

// The certificate names only localhost, so the same server reached through origin() fails
// host-name verification.
TEST(HttpAgentTest, RefusesACertificateForAnotherHostName) {
    fake::FakeDxTradeOptions options;
    options.certificate_names = {"localhost"};
    FakeDxTrade fake(options);
    HttpAgent agent(testing::fast_settings(fake));
    EXPECT_EQ(agent.send({"GET", "https://localhost:" + std::to_string(fake.port()) + "/", {}, std::nullopt}).status, 200);
    EXPECT_THROW(agent.send({"GET", fake.origin() + "/", {}, std::nullopt}), CoreError);
}

TEST(HttpAgentTest, PlainHttpOnlyForLoopbackHosts) {
    FakeDxTrade plain(testing::plain_options());
    HttpAgent agent(testing::fast_settings(plain));
    EXPECT_EQ(agent.send({"GET", plain.origin() + "/", {}, std::nullopt}).status, 200);
    EXPECT_EQ(agent.send({"GET", "http://localhost:" + std::to_string(plain.port()) + "/", {}, std::nullopt}).status, 200);
    try {
        agent.send({"POST", "http://dx.example.invalid/api/auth/login", {}, std::string("{\"password\":\"p\"}")});
        FAIL() << "sent a password in clear";
    } catch (const CoreError& error) {
        EXPECT_THAT(error.detail(), HasSubstr("plain http://"));
    }
}

// A gzip body is decoded before it is returned. Repeated headers keep both values in order, and
// lookup ignores case.
TEST(HttpAgentTest, DecodesGzipAndKeepsRepeatedHeaders) {
    FakeDxTrade fake;
    Answer answer = Answer::json(200, R"({"hello":"world"})");
    answer.gzip = true;
    answer.headers = {{"X-Multi", "one"}, {"X-Multi", "two"}};
    fake.script("GET", "/z", answer);
    HttpResponse response = HttpAgent(testing::fast_settings(fake)).send({"GET", fake.origin() + "/z", {}, std::nullopt});
    EXPECT_EQ(response.body, R"({"hello":"world"})");
    EXPECT_THAT(response.header_values("x-multi"), ElementsAre("one", "two"));
}

// A body over max_body_bytes still yields the status, with body_error set. read_body_text then
// throws, and check_response leaves the body part of its message empty.
TEST(HttpAgentTest, BodyOverTheCapIsAnUnreadableBodyNotALostAnswer) {
    FakeDxTrade fake;
    fake.script("GET", "/big", Answer::json(500, std::string(2000, 'x')));
    HttpAgentSettings settings = testing::fast_settings(fake);
    settings.max_body_bytes = 1000;
    HttpResponse response = HttpAgent(settings).send({"GET", fake.origin() + "/big", {}, std::nullopt});
    EXPECT_EQ(response.status, 500);
    ASSERT_TRUE(response.body_error.has_value());
    EXPECT_THROW(read_body_text(response), CoreError);
    EXPECT_EQ(check_response(response).detail(), "HTTP 500 from " + fake.origin() + "/big: ");
}

// The slow answer takes 3000 ms against a 300 ms timeout. Together with the dropped connection,
// the refused port, the header with a line break and the malformed URL, every case must fail as an
// Http-kind error.
TEST(HttpAgentTest, TransportFailuresAreHttpErrors) {
    FakeDxTrade fake;
    fake.script("GET", "/slow", Answer{200, "{}", {}, false, std::chrono::milliseconds(3000), false});
    fake.script("GET", "/drop", Answer{200, "", {}, false, {}, true});
    HttpAgentSettings settings = testing::fast_settings(fake);
    settings.request_timeout = std::chrono::milliseconds(300);
    HttpAgent agent(settings);
    struct Case {
        std::string url;
        HeaderList headers;
    };
    const Case cases[] = {
        {fake.origin() + "/slow", {}},
        {fake.origin() + "/drop", {}},
        {"https://127.0.0.1:1/", {}},
        {fake.origin() + "/x", {{"X-Injected", "a\r\nEvil: 1"}}},
        {"not a url", {}},
    };
    for (const Case& c : cases) {
        try {
            agent.send({"GET", c.url, c.headers, std::nullopt});
            ADD_FAILURE() << c.url << ": no failure";
        } catch (const CoreError& error) {
            EXPECT_EQ(error.kind(), CoreError::Kind::Http) << c.url;
            EXPECT_FALSE(error.detail().empty());
        }
    }
    // The header with a line break must be refused before sending, so the fake must never record a
    // request to /x.
    for (const auto& r : fake.requests()) EXPECT_NE(r.path(), "/x") << "a header with a line break went out";
}

}  // namespace
}  // namespace tallomir

namespace tallomir {
namespace {

// Three requests in sequence must share one connection, which the fake counts as one accept.
TEST(HttpAgentTest, FinishedConnectionIsReused) {
    fake::FakeDxTrade fake;
    HttpAgent agent(testing::fast_settings(fake));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(agent.send({"GET", fake.origin() + "/", {}, std::nullopt}).status, 200);
    EXPECT_EQ(fake.connections_accepted(), 1u);
}

}  // namespace
}  // namespace tallomir

namespace tallomir {
namespace {

using namespace std::chrono_literals;

// An answer whose only setting is the act_then_drop flag.
Answer act_then_drop() {
    Answer answer;
    answer.act_then_drop = true;
    return answer;
}

// A kept connection dies after the peer read the request, before any answer byte. libcurl sends the
// request again on a fresh connection by itself; only a GET may go out twice.
TEST(HttpAgentTest, OnlyAGetIsSentAgainWhenAReusedConnectionDies) {
    // The first GET leaves a kept connection, so the request to /x goes out on a reused one. Two
    // answers are scripted for /x: the drop first, then a 200 for a re-send.
    for (const std::string method : {"GET", "POST", "PUT", "DELETE"}) {
        fake::FakeDxTrade fake;
        HttpAgent agent(testing::fast_settings(fake));
        ASSERT_EQ(agent.send({"GET", fake.origin() + "/", {}, std::nullopt}).status, 200);
        fake.script(method, "/x", act_then_drop());
        fake.script(method, "/x", Answer::json(200, "{}"));
        // Only GET goes out without a body; the other methods send {}.
        const std::optional<std::string> body = method == "GET" ? std::nullopt : std::optional<std::string>("{}");
        if (method == "GET") {
            EXPECT_EQ(agent.send({method, fake.origin() + "/x", {}, body}).status, 200);
            EXPECT_EQ(fake.requests_to("/x").size(), 2u) << "the fake no longer shows the re-send";
            continue;
        }
        try {
            agent.send({method, fake.origin() + "/x", {}, body});
            ADD_FAILURE() << method << ": no failure";
        } catch (const HttpAnswerLost& lost) {
            EXPECT_FALSE(lost.timed_out());
            EXPECT_EQ(lost.kind(), CoreError::Kind::Http);
            EXPECT_THAT(lost.detail(), HasSubstr("the connection closed before the answer")) << method;
        }
        EXPECT_EQ(fake.requests_to("/x").size(), 1u) << method << " went out twice";
    }
}

// Cut replies that never finish a header block, including a 100 Continue followed by an unfinished
// second block and an empty reply, are a lost answer. A complete header block with 3 of 10 body
// bytes is an answer with body_error.
TEST(HttpAgentTest, AnswerWithoutTheEndOfItsHeaderBlockIsNoAnswer) {
    struct Case {
        std::string reply;
        bool lost;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nCon", true},
        {"HTTP/1.1 200 OK\r\n", true},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", true},
        {"", true},
        // The header block ended: an answer, whose body could not be read whole.
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false},
    };
    for (const Case& c : cases) {
        for (const std::string method : {"GET", "DELETE"}) {
            fake::FakeDxTrade fake;
            Answer answer;
            answer.raw_reply = c.reply;
            fake.script(method, "/cut", answer);
            HttpAgent agent(testing::fast_settings(fake));
            try {
                HttpResponse response = agent.send({method, fake.origin() + "/cut", {}, std::nullopt});
                EXPECT_FALSE(c.lost) << c.reply << ": read as an answer";
                EXPECT_EQ(response.status, 200);
                EXPECT_TRUE(response.body_error.has_value());
            } catch (const HttpAnswerLost& lost) {
                EXPECT_TRUE(c.lost) << c.reply;
                EXPECT_FALSE(lost.timed_out());
            }
        }
    }
}

// A timeout after the request went out is a lost answer with timed_out set. A refused connection
// is a plain error, and the HttpAnswerLost handler is listed first so that the two can be told
// apart.
TEST(HttpAgentTest, FailureSaysWhetherTheRequestMayHaveBeenActedOn) {
    fake::FakeDxTrade fake;
    fake.script("POST", "/slow", Answer{200, "{}", {}, false, 30s, false});
    HttpAgentSettings settings = testing::fast_settings(fake);
    settings.request_timeout = 300ms;
    HttpAgent agent(settings);
    try {
        agent.send({"POST", fake.origin() + "/slow", {}, "{}"});
        ADD_FAILURE() << "no time-out";
    } catch (const HttpAnswerLost& lost) {
        EXPECT_TRUE(lost.timed_out());
    }
    // Nothing went out: a plain failure.
    try {
        agent.send({"POST", "http://127.0.0.1:1/", {}, "{}"});
        ADD_FAILURE() << "no failure";
    } catch (const HttpAnswerLost&) {
        ADD_FAILURE() << "a refused connection counted as a lost answer";
    } catch (const CoreError& error) {
        EXPECT_EQ(error.kind(), CoreError::Kind::Http);
    }
}

}  // namespace
}  // namespace tallomir
