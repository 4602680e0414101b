// Placing, cancelling and closing against the fake back end, and the order body itself.
#include "dx_test_support.h"
#include "dxtrade/order_body.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace tallomir {
namespace {

using fake::Answer;
using fake::FakeDxTrade;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Builds an order input with a fixed account, request id, symbol AAPL and DAY time in force, so
// each test varies only side, quantity, type and price; instrument_id and position_effect stay at
// their defaults unless a test sets them.
OrderBodyInput input(std::string side, double quantity, std::string type = "MARKET",
                     std::optional<double> price = std::nullopt) {
    OrderBodyInput in;
    in.account_id = "default:1001";
    in.request_id = "gwt-uid-1234-t";
    in.symbol = "AAPL";
    in.side = std::move(side);
    in.order_type = std::move(type);
    in.quantity = quantity;
    in.price = price;
    in.tif = "DAY";
    return in;
}

// The expected string pins the whole body. Keys are in alphabetical order at every level and there
// is no whitespace. The instrument id string "3438" becomes a JSON number. The whole-number price
// 150 keeps ".0", while the whole-number quantity 100 has no fraction. directExchange false and
// ratioQuantity 1 appear even though the input never sets them.
TEST(OrderBodyTest, WholeBodyKeysSortedAndCompact) {
    OrderBodyInput in = input("BUY", 100, "LIMIT", 150);
    in.instrument_id = "3438";
    EXPECT_EQ(order_body(in),
              R"({"accountId":"default:1001","directExchange":false,"legs":[{"instrumentId":3438,)"
              R"("positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":150.0,)"
              R"("orderSide":"BUY","orderType":"LIMIT","quantity":100,"requestId":"gwt-uid-1234-t","timeInForce":"DAY"})");
}

// The side decides the sign whatever the input's sign: SELL with 100 or -100 gives -100, and BUY
// with -100 gives 100. Whole values print as integers (3.0 gives 3) and fractions keep theirs
// (2.5). Zero prints with a fraction, as 0.0 for BUY and -0.0 for SELL. 1e300 saturates at the
// 64-bit integer bounds, and NaN becomes null.
TEST(OrderBodyTest, QuantitySignAndForm) {
    struct Case {
        std::string side;
        double quantity;
        std::string expected;
    };
    const Case cases[] = {
        {"SELL", 100, "\"quantity\":-100,"},   {"SELL", -100, "\"quantity\":-100,"}, {"BUY", -100, "\"quantity\":100,"},
        {"SELL", 2.5, "\"quantity\":-2.5,"},   {"BUY", 0, "\"quantity\":0.0,"},      {"SELL", 0, "\"quantity\":-0.0,"},
        {"BUY", 3.0, "\"quantity\":3,"},       {"BUY", 1e300, "\"quantity\":9223372036854775807,"},
        {"SELL", 1e300, "\"quantity\":-9223372036854775808,"},
        {"BUY", std::nan(""), "\"quantity\":null,"},
    };
    // Each expected fragment ends in a comma, so the quantity must be followed by another key;
    // side and quantity are streamed to label a failing case.
    for (const Case& c : cases)
        EXPECT_THAT(order_body(input(c.side, c.quantity)), HasSubstr(c.expected)) << c.side << " " << c.quantity;
}

// limitPrice is written only for LIMIT and STOP_LIMIT that carry a price. It is left out for a
// LIMIT without a price, for MARKET and STOP even with a price, and for lower-case "limit", so the
// type match is case-sensitive.
TEST(OrderBodyTest, LimitPriceOnlyForLimitTypesWithAPrice) {
    struct Case {
        std::string type;
        std::optional<double> price;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"LIMIT", 150, "\"limitPrice\":150.0,"},      {"STOP_LIMIT", 2.25, "\"limitPrice\":2.25,"},
        {"LIMIT", std::nullopt, std::nullopt},        {"MARKET", 150, std::nullopt},
        {"STOP", 150, std::nullopt},                  {"limit", 150, std::nullopt},
    };
    // A case with an expected fragment checks that the fragment is present; the others check that
    // the key appears nowhere in the body.
    for (const Case& c : cases) {
        std::string body = order_body(input("BUY", 1, c.type, c.price));
        if (c.expected) EXPECT_THAT(body, HasSubstr(*c.expected)) << c.type;
        else EXPECT_THAT(body, ::testing::Not(HasSubstr("limitPrice"))) << c.type;
    }
}

// instrumentId is written only when the string is an optional sign followed by digits that fit a
// signed 64-bit integer: "+7" becomes 7 and "-9223372036854775808" is kept. A trailing letter, an
// empty string, a lone sign, a leading space, 25 digits, or the positive number with the same
// digits as the accepted negative one drop the key without failing the body.
TEST(OrderBodyTest, InstrumentIdOnlyForAStrictInteger) {
    struct Case {
        std::optional<std::string> id;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"12345", "\"instrumentId\":12345,"}, {"+7", "\"instrumentId\":7,"}, {"-3", "\"instrumentId\":-3,"},
        {"-9223372036854775808", "\"instrumentId\":-9223372036854775808,"},
        {"12a", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt}, {" 12", std::nullopt},
        {"1234567890123456789012345", std::nullopt}, {"9223372036854775808", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        OrderBodyInput in = input("BUY", 1);
        in.instrument_id = c.id;
        std::string body = order_body(in);
        if (c.expected) EXPECT_THAT(body, HasSubstr(*c.expected)) << c.id.value_or("none");
        else EXPECT_THAT(body, ::testing::Not(HasSubstr("instrumentId"))) << c.id.value_or("none");
    }
}

// Without a position_effect the leg says OPENING; a value that is set, such as CLOSING, is written
// as given.
TEST(OrderBodyTest, PositionEffectDefaultsToOpening) {
    OrderBodyInput in = input("SELL", 1);
    EXPECT_THAT(order_body(in), HasSubstr("\"positionEffect\":\"OPENING\""));
    in.position_effect = "CLOSING";
    EXPECT_THAT(order_body(in), HasSubstr("\"positionEffect\":\"CLOSING\""));
}

// place_order posts the body first to the prospective-metrics endpoint, then posts the same body
// with the same headers to the order endpoint, and returns the order answer. The SELL of 10 is
// sent as -10. The request id is "gwt-uid-", a four-digit number from 1000 to 9999, a hyphen, and
// then the client's tracking id.
TEST(PlaceOrderTest, PreCheckThenOrderWithTheSameBodyAndHeaders) {
    FakeDxTrade fake;
    auto client = testing::logged_in_client(fake);
    ::testing::internal::CaptureStderr();
    std::string answer = client->place_order("AAPL", "SELL", "LIMIT", 10, 187.5, "GTC", std::nullopt, "3438");
    std::string log = ::testing::internal::GetCapturedStderr();

    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/prospectiveMetrics/orders/single");
    EXPECT_EQ(requests[1].target, "/api/orders/single");
    EXPECT_EQ(requests[0].body, requests[1].body);
    EXPECT_EQ(requests[0].headers, requests[1].headers);
    EXPECT_THAT(answer, HasSubstr("\"orderId\""));

    auto order = nlohmann::json::parse(requests[1].body);
    EXPECT_EQ(order["quantity"], -10);
    EXPECT_EQ(order["accountId"], "default:1001");
    EXPECT_THAT(order["requestId"].get<std::string>(),
                MatchesRegex("gwt-uid-[1-9][0-9][0-9][0-9]-" + client->tracking_id()));

    // Stderr holds the exact payload and one line per POST tagged pre-check or order; the
    // pre-check line shows the start of its answer, which here begins with a margin field.
    EXPECT_THAT(log, HasSubstr("[order] payload: " + requests[1].body + "\n"));
    EXPECT_THAT(log, HasSubstr("[order] POST " + fake.base_url() + "/api/prospectiveMetrics/orders/single (pre-check)\n"));
    EXPECT_THAT(log, HasSubstr("[order] pre-check response: {\"margin\""));
    EXPECT_THAT(log, HasSubstr("[order] POST " + fake.base_url() + "/api/orders/single (order)\n"));
}

// place_order and close_position draw request ids from one counter per session. Each call takes
// the next four-digit number, and 9999 wraps to 1000, so three calls in a row get consecutive
// numbers.
TEST(PlaceOrderTest, RequestIdsOfOneSessionNeverRepeat) {
    FakeDxTrade fake;
    // This client has an empty tracking id, which decides how the order ids end in the checks
    // below.
    auto client = testing::logged_in_client(fake, "default:1001", "");
    ::testing::internal::CaptureStderr();
    client->place_order("AAPL", "BUY", "MARKET", 1, std::nullopt, "DAY", std::nullopt, std::nullopt);
    client->close_position("P1", "AAPL");
    client->place_order("AAPL", "BUY", "MARKET", 1, std::nullopt, "DAY", std::nullopt, std::nullopt);
    ::testing::internal::GetCapturedStderr();

    auto orders = fake.requests_to("/api/orders/single");
    auto closes = fake.requests_to("/api/positions/close");
    ASSERT_EQ(orders.size(), 2u);
    std::string first = nlohmann::json::parse(orders[0].body)["requestId"];
    std::string close = nlohmann::json::parse(closes[0].body)["requestId"];
    std::string second = nlohmann::json::parse(orders[1].body)["requestId"];
    // Without a tracking id the id ends in the hyphen.
    EXPECT_THAT(first, MatchesRegex("gwt-uid-[0-9]{4}-"));
    // The close id carries a version-4 UUID after the number, not the tracking id, so close and
    // order ids share only the four-digit counter.
    EXPECT_THAT(close, MatchesRegex("gwt-uid-[0-9]{4}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    // Characters 8 to 11 are the counter, right after the eight-character "gwt-uid-" prefix. next
    // mirrors the wrap: a first order numbered 9999 expects the close to be numbered 1000.
    auto number = [](const std::string& id) { return std::stoi(id.substr(8, 4)); };
    auto next = [](int n) { return n == 9999 ? 1000 : n + 1; };
    EXPECT_EQ(number(close), next(number(first)));
    EXPECT_EQ(number(second), next(number(close)));
}

// A pre-check answered with 500 is logged with its status, URL and body. The order is still posted
// exactly once and its answer returned.
TEST(PlaceOrderTest, FailedPreCheckDoesNotStopTheOrder) {
    FakeDxTrade fake;
    fake.script("POST", "/api/prospectiveMetrics/orders/single", Answer::json(500, "metrics down"));
    auto client = testing::logged_in_client(fake);
    ::testing::internal::CaptureStderr();
    std::string answer = client->place_order("AAPL", "BUY", "MARKET", 5, std::nullopt, "DAY", std::nullopt, std::nullopt);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("[order] pre-check failed (continuing): HTTP 500 from " + fake.base_url() +
                               "/api/prospectiveMetrics/orders/single: metrics down\n"));
    EXPECT_EQ(fake.requests_to("/api/orders/single").size(), 1u);
    EXPECT_THAT(answer, HasSubstr("orderId"));
}

// A refused order throws a CoreError of kind Http whose detail reads "HTTP <status> from <url>:
// <body>". A 307 redirect is not followed, so nothing follows the colon.
TEST(PlaceOrderTest, RefusedOrUnfollowedOrderIsAnHttpError) {
    struct Case {
        Answer answer;
        std::string expected;
    };
    const Case cases[] = {
        {Answer::json(400, "{\"error\":\"insufficient funds\"}"), "HTTP 400 from {url}: {\"error\":\"insufficient funds\"}"},
        {Answer::redirect(307, "/elsewhere"), "HTTP 307 from {url}: "},
    };
    // Each case builds a fresh fake and client, so the scripted answer affects only that case's
    // order.
    for (const Case& c : cases) {
        FakeDxTrade fake;
        fake.script("POST", "/api/orders/single", c.answer);
        auto client = testing::logged_in_client(fake);
        ::testing::internal::CaptureStderr();
        try {
            client->place_order("AAPL", "BUY", "MARKET", 5, std::nullopt, "DAY", std::nullopt, std::nullopt);
            ADD_FAILURE() << "no error for " << c.answer.status;
        } catch (const CoreError& error) {
            std::string expected = c.expected;
            // "{url}" is five characters long and is replaced by the full order URL before
            // comparing.
            expected.replace(expected.find("{url}"), 5, fake.base_url() + "/api/orders/single");
            EXPECT_EQ(error.kind(), CoreError::Kind::Http);
            EXPECT_EQ(error.detail(), expected);
        }
        ::testing::internal::GetCapturedStderr();
    }
}

// With no current account the order is still sent, and its body starts with an empty accountId;
// the scripted answer "accepted" comes back exactly.
TEST(PlaceOrderTest, NoCurrentAccountSendsAnEmptyAccountId) {
    FakeDxTrade fake;
    fake.script("POST", "/api/orders/single", Answer::json(200, "accepted"));
    auto client = testing::logged_in_client(fake, std::nullopt);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(client->place_order("AAPL", "BUY", "MARKET", 1, std::nullopt, "DAY", std::nullopt, std::nullopt), "accepted");
    ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(fake.requests_to("/api/orders/single").at(0).body, HasSubstr("{\"accountId\":\"\","));
}

// Both query values are percent-encoded, with the colon as %3A, the space as %20 and the ampersand
// as %26, so "a b&c" decodes back whole. The method is DELETE and the answer body is returned.
TEST(CancelOrderTest, IdsArePercentEncodedAndTheAnswerReturned) {
    FakeDxTrade fake;
    auto client = testing::logged_in_client(fake);
    std::string answer = client->cancel_order("default:1001", "a b&c");
    auto recorded = fake.requests().at(0);
    EXPECT_EQ(recorded.method, "DELETE");
    EXPECT_EQ(recorded.target, "/api/orders/cancel?accountId=default%3A1001&orderChainId=a%20b%26c");
    EXPECT_EQ(recorded.query_param("orderChainId"), "a b&c");
    EXPECT_THAT(answer, HasSubstr("CANCEL_REQUESTED"));

    // A 404 throws, and the detail holds the full encoded URL, query included.
    fake.script("DELETE", "/api/orders/cancel", Answer::json(404, "no such order"));
    try {
        client->cancel_order("default:1001", "42");
        FAIL();
    } catch (const CoreError& error) {
        EXPECT_EQ(error.detail(), "HTTP 404 from " + fake.base_url() +
                                      "/api/orders/cancel?accountId=default%3A1001&orderChainId=42: no such order");
    }
}

// Two clients share one fake. With a current account, positionKey holds accountId, positionCode
// and symbol in alphabetical order. Without one, accountId is left out instead of sent empty,
// unlike place_order, while an empty code and symbol are still sent.
TEST(ClosePositionTest, BodyWithAndWithoutCurrentAccount) {
    FakeDxTrade fake;
    auto with_account = testing::logged_in_client(fake, "default:1001");
    auto without_account = testing::logged_in_client(fake, std::nullopt);
    with_account->close_position("P-77", "AAPL");
    without_account->close_position("", "");
    auto closes = fake.requests_to("/api/positions/close");
    ASSERT_EQ(closes.size(), 2u);
    // The request id here is the counter followed by a 36-character suffix of hex digits and
    // hyphens.
    EXPECT_THAT(closes[0].body, MatchesRegex(R"(\{"positionKey":\{"accountId":"default:1001","positionCode":"P-77",)"
                                             R"("symbol":"AAPL"\},"requestId":"gwt-uid-[0-9]{4}-[-0-9a-f]{36}"\})"));
    EXPECT_THAT(closes[1].body, MatchesRegex(R"(\{"positionKey":\{"positionCode":"","symbol":""\},"requestId":"[^"]+"\})"));
    // The close request is sent with the JSON content type and a UTF-8 charset.
    EXPECT_EQ(closes[0].header_values("Content-Type").at(0), "application/json; charset=UTF-8");
}

}  // namespace
}  // namespace tallomir
