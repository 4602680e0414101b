// The login: page load, CSRF token, login POST and its answer.
#include "connect_test_support.h"
#include "dxtrade/client.h"
#include "dxtrade/login.h"
#include "error.h"

#include <gtest/gtest.h>

namespace tallomir {
namespace {

using namespace testing;

TEST(ScrapeCsrfToken, Table) {
    // The scraper takes the first `content="…"` after `name="csrf"`, even in a later tag. Entities
    // stay undecoded. A single-quoted name, a missing content or an unterminated value give an
    // empty token.
    const std::pair<const char*, const char*> cases[] = {
        {R"(<meta name="csrf" content="abc-123">)", "abc-123"},
        {R"(<meta content="before" name="csrf"><meta name="x" content="later">)", "later"},
        {R"(<meta name="csrf" content="">)", ""},
        {R"(<meta name="csrf" content="a&amp;b">)", "a&amp;b"},
        {R"(<meta name="csrf">)", ""},
        {R"(<meta name="csrf" content="unterminated)", ""},
        {R"(<meta name='csrf' content="x">)", ""},
        {"", ""},
    };
    for (const auto& [page, token] : cases) EXPECT_EQ(scrape_csrf_token(page), token) << page;
}

// The login POST sends no CSRF or tracking header, but it does carry the cookie the page load set.
TEST(Login, BodyAndHeadersOnTheWire) {
    ConnectSetUp setup;
    BrokerConnection connection = setup.connect();
    const auto logins = setup.back_end.server.requests_to("/api/auth/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].method, "POST");
    // The keys come out in alphabetical order, so "password" precedes "username".
    EXPECT_EQ(logins[0].body, R"({"password":"secret","username":"trader"})");
    EXPECT_TRUE(logins[0].header_values("X-CSRF-Token").empty());
    EXPECT_TRUE(logins[0].header_values("X-Atmosphere-tracking-id").empty());
    // The page's cookie went along with the login.
    ASSERT_FALSE(logins[0].header_values("Cookie").empty());
    EXPECT_NE(logins[0].header_values("Cookie")[0].find("JSESSIONID="), std::string::npos);
    const auto pages = setup.back_end.server.requests_to("/");
    ASSERT_EQ(pages.size(), 1u);
    // The page load is the first request, so no cookie exists yet.
    EXPECT_TRUE(pages[0].header_values("Cookie").empty());
}

TEST(Login, PageWithoutTokenStillLogsIn) {
    ConnectSetUp setup;
    // A page without a csrf meta still leads to a working login and a DxTradeClient broker.
    setup.back_end.server.script("GET", "/", fake::Answer{200, "<html>no token</html>", {{"Content-Type", "text/html"}}});
    BrokerConnection connection = setup.connect();
    EXPECT_EQ(dynamic_cast<const DxTradeClient*>(connection.broker.get()) != nullptr, true);
}

TEST(Login, Failures) {
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        fake::Answer answer;
        CoreError::Kind kind;
        std::string text_part;
    };
    // Only a JSON boolean true at loginInfoTO.successful counts as success. A string, 1, null, a
    // missing field or a list fail as Login errors quoting the answer pretty-printed with
    // two-space indent. Non-2xx statuses are Http errors, and an unparseable or empty body is an
    // Io error.
    const Case cases[] = {
        {"page error status", "GET", "/", fake::Answer::json(500, "down"), CoreError::Kind::Http, "HTTP 500 from "},
        {"refused login", "POST", "/api/auth/login", fake::Answer::json(401, R"({"loginInfoTO":{"successful":false}})"),
         CoreError::Kind::Http, "HTTP 401 from "},
        {"successful as text", "POST", "/api/auth/login", fake::Answer::json(200, R"({"loginInfoTO":{"successful":"true"}})"),
         CoreError::Kind::Login, "Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": \"true\"\n  }\n}"},
        {"successful as 1", "POST", "/api/auth/login", fake::Answer::json(200, R"({"loginInfoTO":{"successful":1}})"),
         CoreError::Kind::Login, "Login failed: "},
        {"successful null", "POST", "/api/auth/login", fake::Answer::json(200, R"({"loginInfoTO":{"successful":null}})"),
         CoreError::Kind::Login, "Login failed: "},
        {"no loginInfoTO", "POST", "/api/auth/login", fake::Answer::json(200, R"({"successful":true})"),
         CoreError::Kind::Login, "Login failed: "},
        {"a list", "POST", "/api/auth/login", fake::Answer::json(200, R"([true])"), CoreError::Kind::Login,
         "Login failed: [\n  true\n]"},
        {"not JSON", "POST", "/api/auth/login", fake::Answer::json(200, "<html>"), CoreError::Kind::Io,
         "Failed to read JSON: "},
        {"empty answer", "POST", "/api/auth/login", fake::Answer::json(200, ""), CoreError::Kind::Io,
         "Failed to read JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectSetUp setup;
        setup.back_end.server.script(c.method, c.path, c.answer);
        const CoreError error = setup.connect_error();
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_NE(error.fmt().find(c.text_part), std::string::npos) << error.fmt();
        // A failed login stops the connect before any stream connection is opened.
        EXPECT_EQ(setup.back_end.stream.connection_count(), 0u);
    }
}

TEST(Login, SuccessfulTrueWinsWhateverElseTheAnswerHolds) {
    ConnectSetUp setup;
    // Extra fields such as "error" beside a boolean true do not turn the answer into a failure.
    auto answer = fake::Answer::json(200, R"({"error":"ignored","loginInfoTO":{"successful":true,"message":"x"}})");
    const auto [name, value] = setup.back_end.server.new_session();
    // The scripted answer carries a session cookie the fake server created, so the client holds a
    // session the server knows for the requests after login.
    answer.headers = {{"Set-Cookie", name + "=" + value + "; Path=/"}};
    setup.back_end.server.script("POST", "/api/auth/login", answer);
    EXPECT_NO_THROW(setup.connect());
}

TEST(Login, MissingCredentials) {
    ConnectSetUp setup;
    // An empty store replaces the one holding the saved credentials.
    setup.options.secret_store = std::make_shared<InMemorySecretStore>();
    const CoreError error = setup.connect_error();
    EXPECT_EQ(error.kind(), CoreError::Kind::Config);
    EXPECT_NE(error.fmt().find("No matching entry found in secure storage"), std::string::npos);
    // Credentials are read before any HTTP request, so their absence sends nothing to the server.
    EXPECT_TRUE(setup.back_end.server.requests().empty());
}

}  // namespace
}  // namespace tallomir
