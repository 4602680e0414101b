// Symbol suggestions and instrument information: URLs, answers read straight from JSON, and their faults.
#include "dx_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tallomir {
namespace {

using fake::Answer;
using fake::FakeDxTrade;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using S = std::optional<std::string>;

// Fields go in the order id, name, description, type; an empty {} means the field was absent,
// while "" means it was present but empty, and the tables below tell the two apart.
SymbolSuggestion suggestion(S id, S name, S description, S type) { return {id, name, description, type}; }

// Compares field by field, so an absent optional never equals an optional that holds an empty
// string.
bool same(const SymbolSuggestion& a, const SymbolSuggestion& b) {
    return a.id == b.id && a.name == b.name && a.description == b.description && a.type == b.type;
}

// Each case gets its own fake with one scripted suggest answer. In "id kinds", a number or boolean
// id comes back as its JSON text, a null id comes back absent, and an array id is written out
// again with object keys sorted: {"b":2,"a":1} becomes {"a":1,"b":2}.
TEST(SearchSymbolTest, AnswerTable) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<SymbolSuggestion> expected;
    };
    const Case cases[] = {
        {"empty object", "{}", {}},
        {"empty list, white space after", "{\"suggests\":[]}  \n", {}},
        {"id kinds",
         R"({"suggests":[{"id":1234,"name":"AAPL"},{"id":"AB-1"},{"id":null},{"id":true},{"id":[1,{"b":2,"a":1}]}]})",
         {suggestion("1234", "AAPL", {}, {}), suggestion("AB-1", {}, {}, {}), suggestion({}, {}, {}, {}),
          suggestion("true", {}, {}, {}), suggestion(R"([1,{"a":1,"b":2}])", {}, {}, {})}},
        {"unknown keys skipped, empty text kept",
         R"({"x":1,"suggests":[{"name":"","description":"d","type":"STOCK","extra":{"k":[]}}],"y":null})",
         {suggestion({}, "", "d", "STOCK")}},
        {"order and duplicates kept", R"({"suggests":[{"name":"B"},{"name":"A"},{"name":"B"}]})",
         {suggestion({}, "B", {}, {}), suggestion({}, "A", {}, {}), suggestion({}, "B", {}, {})}},
    };
    for (const Case& c : cases) {
        FakeDxTrade fake;
        fake.script("GET", "/api/suggest", Answer::json(200, c.body));
        auto result = testing::logged_in_client(fake)->search_symbol("A");
        // ASSERT stops the case on a size mismatch, so the loop below never indexes past either
        // vector.
        ASSERT_EQ(result.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < result.size(); ++i) EXPECT_TRUE(same(result[i], c.expected[i])) << c.name << " #" << i;
    }
}

// Every reading fault is an Io error whose detail starts with the fixed prefix. The last three
// bodies (empty, trailing text, cut short) have an empty expected part, and HasSubstr("") always
// matches, so those cases check only the kind and the prefix.
TEST(SearchSymbolTest, ReadingFaultsAreIoErrors) {
    struct Case {
        std::string body;
        std::string expected_part;
    };
    const Case cases[] = {
        {R"({"suggests":null})", "expected a sequence"},
        {R"({"suggests":{}})", "expected a sequence"},
        {R"("text")", "expected struct SuggestResponse"},
        {R"({"suggests":[5]})", "expected struct DxTradeSuggest"},
        {R"({"suggests":[null]})", "expected struct DxTradeSuggest"},
        {R"({"suggests":[{"name":1}]})", "expected a string"},
        {R"({"suggests":[{"name":"A","name":"B"}]})", "duplicate field `name`"},
        {R"({"suggests":[],"suggests":[]})", "duplicate field `suggests`"},
        {"", ""},
        {"{} x", ""},
        {"{\"suggests\":[", ""},
    };
    for (const Case& c : cases) {
        FakeDxTrade fake;
        fake.script("GET", "/api/suggest", Answer::json(200, c.body));
        try {
            testing::logged_in_client(fake)->search_symbol("A");
            ADD_FAILURE() << c.body << ": no fault";
        } catch (const CoreError& error) {
            EXPECT_EQ(error.kind(), CoreError::Kind::Io) << c.body;
            EXPECT_THAT(error.detail(), StartsWith("Failed to read JSON: ")) << c.body;
            EXPECT_THAT(error.detail(), HasSubstr(c.expected_part)) << c.body;
        }
    }
}

// Duplicates are refused only for keys that are read (suggests, name); a repeated key inside an
// unknown object or an unknown field is passed over.
TEST(SearchSymbolTest, DuplicateKeysElsewhereAreAllowed) {
    FakeDxTrade fake;
    fake.script("GET", "/api/suggest", Answer::json(200, R"({"meta":{"a":1,"a":2},"suggests":[{"x":1,"x":2,"name":"Z"}]})"));
    auto result = testing::logged_in_client(fake)->search_symbol("Z");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].name, "Z");
}

// One client and one fake serve all cases. clear_requests makes at(0) the current case's request.
// A space becomes %20, not +, and & # + % / are escaped. The UTF-8 bytes C3 A9 are escaped one by
// one, while . - _ ~ stay as they are. query_param decodes the target, proving the round trip, and
// empty text still sends "text=".
TEST(SearchSymbolTest, QueryTextReachesTheBackEndWhole) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    const Case cases[] = {
        {"a b&c#d+e%f/g\xC3\xA9", "a%20b%26c%23d%2Be%25f%2Fg%C3%A9"},
        {"BRK.B-x_y~1", "BRK.B-x_y~1"},
        {"", ""},
    };
    FakeDxTrade fake;
    auto client = testing::logged_in_client(fake);
    for (const Case& c : cases) {
        fake.clear_requests();
        client->search_symbol(c.text);
        auto recorded = fake.requests().at(0);
        EXPECT_EQ(recorded.target, "/api/suggest?text=" + c.encoded);
        EXPECT_EQ(recorded.query_param("text"), c.text);
    }
}

// The three scripted answers are used in order, one per search_symbol call below.
TEST(SearchSymbolTest, GzipAnswerAndStatusErrors) {
    FakeDxTrade fake;
    Answer gzipped = Answer::json(200, R"({"suggests":[{"name":"AAPL"}]})");
    gzipped.gzip = true;
    fake.script("GET", "/api/suggest", gzipped);
    fake.script("GET", "/api/suggest", Answer::json(404, "not found"));
    fake.script("GET", "/api/suggest", Answer::redirect(307, "/api/elsewhere"));  // followed: a GET
    auto client = testing::logged_in_client(fake);
    // The first answer's body is gzip-compressed, so this reads AAPL only if the client decodes
    // it.
    EXPECT_EQ(client->search_symbol("AAPL").at(0).name, "AAPL");
    try {
        client->search_symbol("AAPL");
        FAIL();
    } catch (const CoreError& error) {
        EXPECT_EQ(error.kind(), CoreError::Kind::Http);
        // The 404 detail names the full URL with its query and then the raw body text.
        EXPECT_EQ(error.detail(), "HTTP 404 from " + fake.base_url() + "/api/suggest?text=AAPL: not found");
    }
    // The followed request lacks the session cookie, so the back end refuses it; the final URL is named.
    try {
        client->search_symbol("AAPL");
        FAIL();
    } catch (const CoreError& error) {
        // After the redirect, the URL named is the followed one, and it carries no query.
        EXPECT_THAT(error.detail(), StartsWith("HTTP 401 from " + fake.base_url() + "/api/elsewhere: "));
    }
}

// Nothing is scripted, so this reads the fake's own instrument answer. The client adds
// timezoneOffset=-300 and withExDividends=true after the symbol on every call.
TEST(InstrumentInfoTest, ReadsTheInstrumentFromTheFixedUrl) {
    FakeDxTrade fake;
    auto client = testing::logged_in_client(fake);
    Instrument instrument = client->get_instrument_info("AAPL");
    EXPECT_EQ(fake.requests().at(0).target, "/api/instruments/info?symbol=AAPL&timezoneOffset=-300&withExDividends=true");
    EXPECT_EQ(instrument.id, "3438");
    EXPECT_EQ(instrument.symbol, "AAPL");
    EXPECT_EQ(instrument.precision, 2);
    EXPECT_EQ(instrument.quantity_increment, 1.0);
    ASSERT_TRUE(instrument.additional_fields.has_value());
    // Additional field values are kept as strings, so a JSON true is held as the text "true".
    EXPECT_EQ(instrument.additional_fields->at("VELOCITY_EASY_TO_BORROW"), "true");

    // The slash in EUR/USD is escaped as %2F, so it cannot be read as a path separator.
    client->get_instrument_info("EUR/USD");
    EXPECT_EQ(fake.requests().at(1).target,
              "/api/instruments/info?symbol=EUR%2FUSD&timezoneOffset=-300&withExDividends=true");
}

// Two bodies succeed: {} yields a default Instrument, and the other shows an integer pipsSize read
// as 1.0, a null map read as absent, and an unknown key and trailing space allowed. 2.0 is refused
// as an i32, and so is 3000000000, which is above 2147483647.
TEST(InstrumentInfoTest, AnswerTable) {
    struct Case {
        std::string body;
        bool ok;
        std::string expected_part;
    };
    const Case cases[] = {
        {"{}", true, ""},
        {R"({"precision":5,"pipsSize":1,"additionalFields":null,"unknown":[1]} )", true, ""},
        {R"({"precision":2.0})", false, "i32"},
        {R"({"precision":3000000000})", false, "i32"},
        {R"({"additionalFields":{"a":1}})", false, "a string"},
        {R"({"additionalFields":{"a":null}})", false, "a string"},
        {R"({"symbol":"A","symbol":"B"})", false, "duplicate field `symbol`"},
        {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])", false, "invalid length"},
        {R"(5)", false, "struct Instrument"},
        {"", false, ""},
        {"{} {}", false, ""},
    };
    for (const Case& c : cases) {
        FakeDxTrade fake;
        fake.script("GET", "/api/instruments/info", Answer::json(200, c.body));
        auto client = testing::logged_in_client(fake);
        try {
            Instrument instrument = client->get_instrument_info("X");
            EXPECT_TRUE(c.ok) << c.body << ": no fault";
            // Only two cases are ok, so the body picks which result to check.
            if (c.body == "{}") EXPECT_EQ(instrument, Instrument{});
            else {
                EXPECT_EQ(instrument.precision, 5);
                EXPECT_EQ(instrument.pips_size, 1.0);
                EXPECT_FALSE(instrument.additional_fields.has_value());
            }
        } catch (const CoreError& error) {
            // fmt() is printed so an ok case that faulted shows why.
            EXPECT_FALSE(c.ok) << c.body << ": " << error.fmt();
            EXPECT_EQ(error.kind(), CoreError::Kind::Io) << c.body;
            EXPECT_THAT(error.detail(), StartsWith("Failed to read JSON: ")) << c.body;
            EXPECT_THAT(error.detail(), HasSubstr(c.expected_part)) << c.body;
        }
    }
}

TEST(InstrumentInfoTest, ErrorStatusAndCookiesLeaveTheJar) {
    FakeDxTrade fake;
    // The answer's fields are given in aggregate order: status, body, headers, then the remaining
    // members. The Set-Cookie on this answer must leave the jar as it was.
    fake.script("GET", "/api/instruments/info", Answer{200, "{}", {{"Set-Cookie", "NEW=1"}}, false, {}, false});
    auto client = testing::logged_in_client(fake);
    CookieJar before = client->cookie_jar();
    client->get_instrument_info("X");
    EXPECT_EQ(client->cookie_jar(), before);
    try {
        // NOPE is not scripted, and the fake answers it with a 404.
        client->get_instrument_info("NOPE");
        FAIL();
    } catch (const CoreError& error) {
        EXPECT_EQ(error.kind(), CoreError::Kind::Http);
        // The check stops at the & because the fixed timezone and dividend parameters follow it.
        EXPECT_THAT(error.detail(), StartsWith("HTTP 404 from " + fake.base_url() + "/api/instruments/info?symbol=NOPE&"));
    }
}

}  // namespace
}  // namespace tallomir
