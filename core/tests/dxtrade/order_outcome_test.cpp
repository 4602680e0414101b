// Orders, cancels and closes are sent once, and their outcome is never misreported: a lost answer says
// the outcome is unknown and asks for the order list again, a redirect is a failure, a stalled pre-check
// holds the order back only briefly, a side other than BUY or SELL never goes out.
#include "dx_test_support.h"
#include "fake_gateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

namespace tallomir {
namespace {

using fake::Answer;
using fake::FakeDxTrade;
using ::testing::HasSubstr;

using namespace std::chrono_literals;

Answer act_then_drop() {
    Answer answer;
    answer.act_then_drop = true;
    return answer;
}

Answer dropped() {
    Answer answer;
    answer.drop_connection = true;
    return answer;
}

Answer raw(std::string bytes) {
    Answer answer;
    answer.raw_reply = std::move(bytes);
    return answer;
}

Answer stalled(std::chrono::milliseconds delay) {
    Answer answer = Answer::json(200, "{}");
    answer.delay = delay;
    return answer;
}

struct Operation {
    const char* name;
    std::string method;
    std::string route;
    std::function<std::string(const DxTradeClient&)> run;
};

const Operation kOperations[] = {
    {"Order", "POST", "/api/orders/single",
     [](const DxTradeClient& c) {
         return c.place_order("AAPL", "BUY", "MARKET", 5, std::nullopt, "DAY", std::nullopt, "3438");
     }},
    {"Cancel", "DELETE", "/api/orders/cancel", [](const DxTradeClient& c) { return c.cancel_order("default:1001", "9001"); }},
    {"Close", "POST", "/api/positions/close", [](const DxTradeClient& c) { return c.close_position("P-1", "AAPL"); }},
};

std::string run_expecting_error(const Operation& op, const DxTradeClient& client, CoreError::Kind kind) {
    ::testing::internal::CaptureStderr();
    try {
        std::string answer = op.run(client);
        ::testing::internal::GetCapturedStderr();
        ADD_FAILURE() << op.name << ": succeeded with " << answer;
        return "";
    } catch (const CoreError& error) {
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(error.kind(), kind) << op.name << ": " << error.fmt();
        // Every order-kind error of these operations leaves the back end's action open.
        if (kind == CoreError::Kind::Order) {
            EXPECT_TRUE(error.outcome_unknown()) << op.name << ": " << error.fmt();
        }
        return error.fmt();
    }
}

// The back end takes the request and the connection dies before any answer byte. On a reused connection
// libcurl would send it again on a fresh one: two orders from one click.
TEST(OrderOutcomeTest, AnswerLostAfterTheBackEndActedIsNeverSentAgain) {
    struct Case {
        const char* name;
        bool reused_connection;
        Answer answer;
    };
    const Case cases[] = {
        {"dropped on a reused connection", true, act_then_drop()},
        {"dropped on a fresh connection", false, act_then_drop()},
        {"answer cut inside its header block", true, raw("HTTP/1.1 200 OK\r\nCon")},
        {"only the status line", false, raw("HTTP/1.1 200 OK\r\n")},
    };
    const std::map<std::string, std::string> checks = {{"Order", "the orders list"},
                                                       {"Cancel", "the orders list"},
                                                       {"Close", "the positions and orders"}};
    for (const Case& c : cases) {
        for (const Operation& op : kOperations) {
            FakeDxTrade fake;
            auto client = testing::logged_in_client(fake);
            fake.script(op.method, op.route, c.answer);
            if (c.reused_connection && op.name != std::string("Order"))  // an order reuses its pre-check's
                client->agent().send({"GET", fake.base_url() + "/", {}, std::nullopt});
            if (!c.reused_connection) fake.script("POST", "/api/prospectiveMetrics/orders/single", dropped());

            const std::string text = run_expecting_error(op, *client, CoreError::Kind::Order);
            EXPECT_EQ(text, std::string(op.name) + " status unknown: the connection closed before the answer; check " +
                                checks.at(op.name))
                << c.name;
            EXPECT_EQ(fake.requests_to(op.route).size(), 1u) << c.name << " / " << op.name << ": sent again";
            // The order list is asked for again, so the page shows what the back end really holds.
            EXPECT_EQ(fake.requests_to("/api/orders/historyToOrders").size(), 1u) << c.name << " / " << op.name;
        }
    }
}

TEST(OrderOutcomeTest, NoAnswerInTimeSaysItMayHaveBeenDone) {
    const std::map<std::string, std::string> expected = {
        {"Order", "Order status unknown: no answer in time; the order may have been placed, check the orders list"},
        {"Cancel", "Cancel status unknown: no answer in time; the order may have been cancelled, check the orders list"},
        {"Close", "Close status unknown: no answer in time; the position may have been closed, check the positions and orders"},
    };
    for (const Operation& op : kOperations) {
        FakeDxTrade fake;
        HttpAgentSettings settings = testing::fast_settings(fake);
        settings.request_timeout = 2000ms;
        // Only the stalled answer may be late: the pre-check and the refresh after it get all the time a busy
        // machine needs, and the connection is set up beforehand (a sanitizer build on a loaded machine can
        // take longer than the request time-out over a TLS handshake), so the order reuses it.
        DxTimings timings;
        timings.precheck = 30s;
        timings.order_list_refresh = 30s;
        auto client = testing::client_with(fake, settings, timings);
        client->agent().send({"GET", fake.base_url() + "/", {}, std::nullopt}, 30s);
        fake.script(op.method, op.route, stalled(30s));
        EXPECT_EQ(run_expecting_error(op, *client, CoreError::Kind::Order), expected.at(op.name));
        EXPECT_EQ(fake.requests_to(op.route).size(), 1u) << op.name;
        EXPECT_EQ(fake.requests_to("/api/orders/historyToOrders").size(), 1u) << op.name;
    }
}

// What the trader reads for an outcome that the back end may have acted on.
std::string may_have_been_done(const Operation& op, const std::string& reason) {
    const std::map<std::string, std::string> rest = {
        {"Order", "the order may have been placed, check the orders list"},
        {"Cancel", "the order may have been cancelled, check the orders list"},
        {"Close", "the position may have been closed, check the positions and orders"},
    };
    return std::string(op.name) + " status unknown: " + reason + "; " + rest.at(op.name);
}

// The back end acts on the request, and what comes back is no verdict of its own: a 5xx in place of its
// answer (a gateway's page, or JSON from a gateway or from the back end's failing middle), or its answer
// cut short. A "failed" here would have the trader send it again.
TEST(OrderOutcomeTest, AnAnswerThatIsNoVerdictOfTheBackEndIsAnUnknownOutcome) {
    struct Case {
        std::string name;
        Answer answer;
        std::string reason;
    };
    const fake::HeaderLines html = {{"Content-Type", "text/html"}};
    const fake::HeaderLines text = {{"Content-Type", "text/plain"}};
    struct Body {
        const char* name;
        std::string body;
        fake::HeaderLines headers;
    };
    const Body bodies[] = {
        {"JSON message", R"({"message":"Internal server error"})", {}},
        {"JSON in the back end's error shape", R"({"error":"order service failed"})", {}},
        {"HTML page", "<html><body>Bad Gateway</body></html>", html},
        {"plain text", "Internal Server Error", text},
        {"empty body", "", {}},
    };
    std::vector<Case> cases;
    for (int status : {500, 501, 502, 503, 504}) {
        for (const Body& body : bodies) {
            cases.push_back({std::to_string(status) + " with " + body.name,
                             Answer::after_acting(status, body.body, body.headers),
                             "HTTP " + std::to_string(status) + " instead of the back end's answer"});
        }
    }
    cases.push_back({"the back end's answer cut inside its body", Answer::route_answer_cut(10),
                     "the answer could not be read whole"});
    cases.push_back({"a body in a coding that does not decode",
                     Answer::after_acting(200, "not gzip at all", {{"Content-Encoding", "gzip"}}),
                     "the answer could not be read whole"});
    for (const Case& c : cases) {
        for (const Operation& op : kOperations) {
            SCOPED_TRACE(c.name + " / " + op.name);
            FakeDxTrade fake;
            auto client = testing::logged_in_client(fake);
            fake.script(op.method, op.route, c.answer);

            EXPECT_EQ(run_expecting_error(op, *client, CoreError::Kind::Order), may_have_been_done(op, c.reason));
            EXPECT_EQ(fake.requests_to(op.route).size(), 1u) << "sent again";
            if (op.name == std::string("Order")) {
                EXPECT_EQ(fake.taken_orders().size(), 1u);
            }
            // The order list is asked for again, so the page shows what the back end really holds.
            EXPECT_EQ(fake.requests_to("/api/orders/historyToOrders").size(), 1u);
        }
    }
}

// A gateway in front of the back end passes the request on, then answers with its own 502 or 504 and closes
// the connection. The order list asked for after it must reach the back end every time: sent on the
// connection the gateway is closing, it dies there, and the page goes on showing a guess. Whether it is sent
// before the close is a race: a gateway that closes late has it go that way every time, and one that
// closes at once runs many times.
TEST(OrderOutcomeTest, TheRefreshAfterAGatewaysFailureReachesTheBackEndEveryTime) {
    struct Case {
        const char* name;
        fake::GatewayFailure failure;
    };
    const Case cases[] = {
        {"502 saying it closes", {502, true}},
        {"504 saying it closes", {504, true}},
        {"502 then closing without a word", {502, false}},
        {"504 then closing without a word", {504, false}},
        {"502 keeping the connection, closed as the next request comes", {502, false, true}},
        {"504 keeping the connection, closed as the next request comes", {504, false, true}},
    };
    constexpr std::size_t kRuns = 20;
    for (const Case& c : cases) {
        for (const Operation& op : kOperations) {
            SCOPED_TRACE(std::string(c.name) + " / " + op.name);
            FakeDxTrade back_end(testing::plain_options());
            fake::FakeGateway gateway(back_end);
            gateway.fail(op.method, op.route, c.failure);
            auto [name, value] = back_end.new_session();
            DxTimings timings;
            timings.precheck = 30s;
            timings.order_list_refresh = 30s;
            DxTradeClient client(gateway.base_url(), back_end.options().csrf_token, "5a1f2c3d-0000-4000-8000-00000000abcd",
                                 HttpAgent(testing::fast_settings(back_end)), CookieJar{{name, value}}, "default:1001",
                                 timings);
            const std::string status = std::to_string(c.failure.status);
            for (std::size_t run = 0; run < kRuns; ++run) {
                EXPECT_EQ(run_expecting_error(op, client, CoreError::Kind::Order),
                          may_have_been_done(op, "HTTP " + status + " instead of the back end's answer"));
            }
            EXPECT_EQ(back_end.requests_to(op.route).size(), kRuns) << "sent again, or not at all";
            EXPECT_EQ(back_end.requests_to("/api/orders/historyToOrders").size(), kRuns);
            if (c.failure.closes_late) {
                EXPECT_EQ(gateway.closed_late(), kRuns) << "the gateway's close did not come as the next request";
            }
        }
    }
}

// A refusal in the back end's own words stays what it is: nothing was done, the trader may try again.
TEST(OrderOutcomeTest, TheBackEndsOwnRefusalIsAPlainHttpError) {
    const Answer refusals[] = {
        Answer::json(400, R"({"error":"limitPrice required for LIMIT"})"),
        Answer::json(409, R"({"error":"order already final"})"),
        Answer::json(422, "Unprocessable order"),  // any 4xx is its verdict, whatever the body
    };
    for (const Answer& refusal : refusals) {
        for (const Operation& op : kOperations) {
            SCOPED_TRACE(std::to_string(refusal.status) + " / " + op.name);
            FakeDxTrade fake;
            auto client = testing::logged_in_client(fake);
            fake.script(op.method, op.route, refusal);
            EXPECT_EQ(run_expecting_error(op, *client, CoreError::Kind::Http),
                      "HTTP error: HTTP " + std::to_string(refusal.status) + " from " + fake.base_url() + op.route +
                          (op.name == std::string("Cancel") ? "?accountId=default%3A1001&orderChainId=9001" : "") +
                          ": " + refusal.body);
            EXPECT_TRUE(fake.requests_to("/api/orders/historyToOrders").empty());
        }
    }
}

// A request that never reached the back end is an ordinary failure, not an unknown outcome.
TEST(OrderOutcomeTest, UnreachableBackEndIsAPlainHttpError) {
    HttpAgentSettings settings;
    settings.connect_timeout = 2000ms;
    settings.request_timeout = 3000ms;
    auto client = std::make_shared<DxTradeClient>("http://127.0.0.1:1", "csrf", "t", HttpAgent(settings), CookieJar{},
                                                  "default:1001");
    for (const Operation& op : kOperations) {
        const std::string text = run_expecting_error(op, *client, CoreError::Kind::Http);
        EXPECT_THAT(text, ::testing::Not(HasSubstr("unknown"))) << op.name;
    }
}

// An order or cancel sent on to another page (an expired session's login page) must not read as done.
TEST(OrderOutcomeTest, RedirectAnswerIsAFailureAndNotFollowed) {
    for (int status : {301, 302, 303, 307, 308}) {
        for (const Operation& op : kOperations) {
            FakeDxTrade fake;
            auto client = testing::logged_in_client(fake);
            fake.script(op.method, op.route, Answer::redirect(status, "/login"));
            const std::string text = run_expecting_error(op, *client, CoreError::Kind::Http);
            EXPECT_THAT(text, ::testing::StartsWith("HTTP error: HTTP " + std::to_string(status) + " from " +
                                                    fake.base_url() + op.route))
                << op.name;
            EXPECT_TRUE(fake.requests_to("/login").empty()) << op.name << " " << status << " was followed";
        }
    }
}

TEST(OrderOutcomeTest, StalledPreCheckHoldsTheOrderOnlyBriefly) {
    FakeDxTrade fake;
    HttpAgentSettings settings = testing::fast_settings(fake);
    settings.request_timeout = 120s;  // were the pre-check bound by this, the wait below would run out
    DxTimings timings;
    timings.precheck = 200ms;
    auto client = testing::client_with(fake, settings, timings);
    fake.script("POST", "/api/prospectiveMetrics/orders/single", stalled(120s));

    ::testing::internal::CaptureStderr();
    auto placed = std::async(std::launch::async, [&] {
        return client->place_order("AAPL", "BUY", "MARKET", 5, std::nullopt, "DAY", std::nullopt, std::nullopt);
    });
    ASSERT_EQ(placed.wait_for(60s), std::future_status::ready) << "the order waited for the stalled pre-check";
    const std::string answer = placed.get();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(answer, HasSubstr("orderId"));
    EXPECT_THAT(log, HasSubstr("[order] pre-check failed (continuing): "));
    EXPECT_EQ(fake.requests_to("/api/orders/single").size(), 1u);
}

TEST(OrderOutcomeTest, OnlyBuyOrSellIsSent) {
    FakeDxTrade fake;
    auto client = testing::logged_in_client(fake);
    for (const char* side : {"sell", "", "SHORT"}) {
        try {
            client->place_order("AAPL", side, "MARKET", 5, std::nullopt, "DAY", std::nullopt, std::nullopt);
            ADD_FAILURE() << side << ": sent";
        } catch (const CoreError& error) {
            EXPECT_EQ(error.kind(), CoreError::Kind::Order);
            EXPECT_FALSE(error.outcome_unknown());
            EXPECT_EQ(error.fmt(), "Invalid order side \"" + std::string(side) + "\": expected \"BUY\" or \"SELL\"");
        }
    }
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace tallomir
