// The session's cookie jar (update rule, Cookie value) and the agent's own cookie store.
#include "dxtrade/agent_cookies.h"
#include "dxtrade/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tallomir {
namespace {

// Builds a 200 answer with one header per given value. The header name can be changed so that
// case-insensitive matching can be tested.
HttpResponse answer_with_cookies(const std::vector<std::string>& set_cookies, std::string header_name = "Set-Cookie") {
    HttpResponse response;
    response.status = 200;
    response.url = "https://dx.example/api/x";
    for (const auto& value : set_cookies) response.headers.emplace_back(header_name, value);
    return response;
}

// Each case starts from an empty jar and applies every Set-Cookie of one answer in order. A value
// holding a line break or a NUL drops that cookie and keeps the others.
TEST(SessionCookieJarTest, UpdateRuleTable) {
    struct Case {
        const char* name;
        std::vector<std::string> set_cookies;
        CookieJar expected;
    };
    const Case cases[] = {
        {"attributes ignored", {"SID=abc; Path=/; HttpOnly"}, {{"SID", "abc"}}},
        {"blanks around name and value dropped, inner kept", {" SID = a b ;x"}, {{"SID", "a b"}}},
        {"value holds an equals sign", {"token=a=b"}, {{"token", "a=b"}}},
        {"no equals sign skipped", {"flag; Secure", "flag"}, {}},
        {"empty name kept", {"=v"}, {{"", "v"}}},
        {"later value replaces", {"SID=1", "SID=2"}, {{"SID", "2"}}},
        {"expired cookie still stored", {"SID=gone; Max-Age=0", "B=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
         {{"SID", "gone"}, {"B", "x"}}},
        {"unicode blanks trimmed", {"\xC2\xA0SID\xE2\x80\x83=\xE3\x80\x80v"}, {{"SID", "v"}}},
        {"line breaks and NUL never stored", {"evil=a\nb", std::string("nul=a\0b", 7), "ok=1"}, {{"ok", "1"}}},
    };
    for (const Case& c : cases) {
        CookieJar jar;
        // Only the text up to the first semicolon counts. Name and value are split at the first
        // equals sign, and attributes such as Path, Max-Age or Expires never affect the session
        // jar.
        update_cookies(jar, answer_with_cookies(c.set_cookies));
        EXPECT_EQ(jar, c.expected) << c.name;
    }
}

// A lowercase set-cookie header is still read. An existing SID is overwritten, and a new name is
// added next to it.
TEST(SessionCookieJarTest, HeaderNameMatchedWithoutCaseAndLaterAnswerReplaces) {
    CookieJar jar{{"SID", "old"}};
    update_cookies(jar, answer_with_cookies({"SID=new", "other=1"}, "set-cookie"));
    EXPECT_EQ(jar, (CookieJar{{"SID", "new"}, {"other", "1"}}));
}

// An empty jar gives an empty string, and an empty name still writes its equals sign. The test
// accepts either order, so callers must not depend on entry order.
TEST(SessionCookieJarTest, CookieValueJoinsEntriesWithSemicolonSpace) {
    EXPECT_EQ(cookie_header({}), "");
    EXPECT_EQ(cookie_header({{"", "v"}}), "=v");
    EXPECT_THAT(cookie_header({{"a", "1"}, {"b", "2"}}), ::testing::AnyOf("a=1; b=2", "b=2; a=1"));
}

// One Set-Cookie value, together with the URL of the answer that carried it.
struct StoreStep {
    std::string url;
    std::string set_cookie;
};

// Unlike the session jar, the agent's store applies domain, path, Secure and expiry rules. Each
// case records its steps and then asks for the Cookie header of one URL; nullopt means no header
// at all.
TEST(AgentCookieStoreTest, MatchingTable) {
    struct Case {
        const char* name;
        std::vector<StoreStep> steps;
        std::string request_url;
        std::optional<std::string> expected;
    };
    // The two dates fall on either side of any plausible test run, so expiry is tested without
    // depending on the clock.
    const std::string past = "Expires=Thu, 01 Jan 1970 00:00:00 GMT";
    const std::string future = "Expires=Fri, 01 Jan 2100 00:00:00 GMT";
    const Case cases[] = {
        {"host-only cookie on its host", {{"https://a.example/x", "s=1"}}, "https://a.example/y", "s=1"},
        {"host-only cookie not on a subdomain", {{"https://a.example/x", "s=1"}}, "https://b.a.example/", std::nullopt},
        {"domain cookie on a sibling", {{"https://www.example.com/", "s=1; Domain=.example.com"}},
         "https://api.example.com/", "s=1"},
        {"domain of another site refused", {{"https://www.example.com/", "s=1; Domain=other.com"}},
         "https://other.com/", std::nullopt},
        {"path prefix on a segment boundary", {{"https://h/", "s=1; Path=/api"}}, "https://h/api/orders", "s=1"},
        {"path prefix not inside a segment", {{"https://h/", "s=1; Path=/api"}}, "https://h/apix", std::nullopt},
        {"default path is the directory of the request", {{"https://h/api/auth/login", "s=1"}},
         "https://h/api/orders", std::nullopt},
        {"default path matches below it", {{"https://h/api/auth/login", "s=1"}}, "https://h/api/auth/x", "s=1"},
        {"Secure cookie not sent over http", {{"https://127.0.0.1/", "s=1; Secure"}}, "http://127.0.0.1/", std::nullopt},
        {"Secure cookie from a plain answer refused", {{"http://127.0.0.1/", "s=1; Secure"}}, "https://127.0.0.1/",
         std::nullopt},
        {"Max-Age=0 deletes", {{"https://h/", "s=1"}, {"https://h/", "s=2; Max-Age=0"}}, "https://h/", std::nullopt},
        {"past Expires deletes", {{"https://h/", "s=1"}, {"https://h/", "s=2; " + past}}, "https://h/", std::nullopt},
        {"future Expires kept", {{"https://h/", "s=1; " + future}}, "https://h/", "s=1"},
        {"Max-Age wins over Expires", {{"https://h/", "s=1; Max-Age=60; " + past}}, "https://h/", "s=1"},
        // Beyond what the clock's nanoseconds can hold: still the far future, never wrapped into the past.
        {"Expires in the year 9999 kept", {{"https://h/", "s=1; Expires=Fri, 31 Dec 9999 23:59:59 GMT"}}, "https://h/",
         "s=1"},
        {"huge Max-Age kept", {{"https://h/", "s=1; Max-Age=9223372036854775807"}}, "https://h/", "s=1"},
        {"huge negative Max-Age deletes", {{"https://h/", "s=1"}, {"https://h/", "s=2; Max-Age=-9223372036854775808"}},
         "https://h/", std::nullopt},
        {"same name, domain and path replaced", {{"https://h/", "s=1"}, {"https://h/", "s=2"}}, "https://h/", "s=2"},
        {"bad value stored but not sent", {{"https://h/", "bad=a b"}, {"https://h/", "ok=\"q\""}}, "https://h/",
         "ok=\"q\""},
        {"bad name not sent", {{"https://h/", "b(ad=1"}, {"https://h/", "ok=1"}}, "https://h/", "ok=1"},
        {"longer path first, joined without space",
         {{"https://h/", "root=1; Path=/"}, {"https://h/", "api=2; Path=/api"}}, "https://h/api/x", "api=2;root=1"},
    };
    // A fresh store per case, so no case sees another case's cookies.
    for (const Case& c : cases) {
        AgentCookieStore store;
        for (const StoreStep& step : c.steps) store.record_one(step.url, step.set_cookie);
        // The last case shows the order and separator: the cookie with the longer path comes
        // first, and entries are joined by ";" with no space, unlike cookie_header.
        EXPECT_EQ(store.header_for(c.request_url), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tallomir
