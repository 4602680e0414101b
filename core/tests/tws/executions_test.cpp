// The executions request (7): its bytes at the gateway, and where the answer's messages go.

#include "test_support.h"

#include <gtest/gtest.h>

#include <future>

namespace tallomir::tws {
namespace {

using namespace testing;
using fake_tws::FakeTws;
using fake_tws::Fields;
using fake_tws::KeptExecution;

// Message id of the executions request: what the client sends, and what the fake is told to watch,
// fail or leave unanswered.
constexpr int kReqExecutions = 7;

// Builds an execution the fake will send in its answer, with a commission report tied to it by the
// same exec id.
KeptExecution kept(std::int64_t order_id, std::string account, std::string symbol, std::string side,
                   std::string shares, std::string price, std::string exec_id) {
    KeptExecution k;
    k.execution.order_id = order_id;
    k.execution.account = std::move(account);
    k.execution.symbol = std::move(symbol);
    k.execution.side = std::move(side);
    k.execution.shares = std::move(shares);
    k.execution.price = std::move(price);
    k.execution.exec_id = std::move(exec_id);
    // 5000 plus the order id, so each execution's perm id can be checked against its own order id
    // once it arrives.
    k.execution.perm_id = 5000 + order_id;
    k.commission.exec_id = k.execution.exec_id;
    return k;
}

// Order id, shares and price of each execution.
std::vector<std::tuple<OrderId, double, double>> summary_of(const std::vector<Execution>& executions) {
    std::vector<std::tuple<OrderId, double, double>> out;
    for (const auto& e : executions) out.emplace_back(e.order_id, e.shares, e.price);
    return out;
}

TEST(Executions, TheRequestCarriesItsFilterAndTheAnswerComesWithItsId) {
    FakeTws fake;
    fake.set_executions({kept(5, "DU111", "AAPL", "BOT", "40", "187.5", "e1"),
                         kept(5, "DU111", "AAPL", "BOT", "60", "187.75", "e2"),
                         kept(6, "DU222", "MSFT", "SLD", "10", "410.25", "e3")});
    auto client = connect_to(fake);
    auto updates = client->order_updates();

    const auto all = client->executions();
    EXPECT_EQ(summary_of(all), (std::vector<std::tuple<OrderId, double, double>>{
                                   {5, 40, 187.5}, {5, 60, 187.75}, {6, 10, 410.25}}));
    const Fields request = fake.received_with_id(kReqExecutions).at(0).fields;
    ASSERT_EQ(request.size(), 10u);
    // With no filter the fields are 7 and 3, then the request id the client chose (copied from the
    // request itself, since only the client knows it), then 0 and six empty texts.
    EXPECT_EQ(request, (Fields{"7", "3", request[2], "0", "", "", "", "", "", ""}));
    for (const auto& e : all) {
        EXPECT_EQ(std::to_string(e.req_id), request[2]);
        EXPECT_EQ(e.perm_id, 5000 + e.order_id);
    }
    EXPECT_EQ(all[2].account, "DU222");
    EXPECT_EQ(all[2].side, "SLD");
    EXPECT_EQ(all[2].contract.symbol, "MSFT");

    ExecutionFilter filter;
    filter.account = "DU222";
    filter.symbol = "MSFT";
    filter.side = "SELL";
    const auto filtered = client->executions(filter);
    EXPECT_EQ(summary_of(filtered), (std::vector<std::tuple<OrderId, double, double>>{{6, 10, 410.25}}));
    const Fields second = fake.received_with_id(kReqExecutions).at(1).fields;
    // Each filter value has its own slot: account fifth, symbol seventh, side last. Unset filter
    // fields stay empty.
    EXPECT_EQ(second, (Fields{"7", "3", second[2], "0", "DU222", "", "MSFT", "", "", "SELL"}));
    EXPECT_NE(second[2], request[2]) << "each request has its own id";

    // The answers' executions are no news about orders; their commission reports carry no request id and
    // reach the order updates as every commission report does.
    std::vector<std::string> reported;
    // Drains the updates until 300 ms pass with nothing. Only commission reports come: three from
    // the first answer and e3 again from the filtered one, and no execution at all.
    while (auto item = updates.next(soon(300ms))) {
        if (std::holds_alternative<Execution>(*item)) reported.push_back("execution");
        if (auto* c = std::get_if<CommissionReport>(&*item)) reported.push_back(c->exec_id);
    }
    EXPECT_EQ(reported, (std::vector<std::string>{"e1", "e2", "e3", "e3"}));
}

TEST(Executions, AnUnsolicitedExecutionDuringTheAnswerGoesToTheOrderUpdatesAlone) {
    FakeTws fake;
    // The fake records request 7 without answering it, so the test writes the answer itself and
    // mixes other messages into it.
    fake.set_unanswered_requests({kReqExecutions});
    auto client = connect_to(fake);
    auto updates = client->order_updates();
    // executions() blocks until its answer ends, so it runs on another thread while the test plays
    // the gateway.
    auto answer = std::async(std::launch::async, [&] { return client->executions({}, soon(5s)); });
    const auto request = fake.wait_for(kReqExecutions, 30s);
    ASSERT_TRUE(request);
    const std::int64_t req_id = std::stoll(request->fields.at(2));

    fake_tws::ExecutionSpec answered;
    answered.req_id = req_id;
    answered.order_id = 8;
    answered.exec_id = "answered";
    fake.push_execution(answered);
    fake_tws::ExecutionSpec fill;  // request id -1: a fill happening now
    fill.order_id = 9;
    fill.exec_id = "fill";
    fake.push_execution(fill);
    // The same spec reused with an id no request has; it must reach neither the answer nor the
    // order updates.
    answered.req_id = req_id + 1000;  // an answer nobody asked for
    answered.exec_id = "stray";
    fake.push_execution(answered);
    // Message 55 carrying the request id ends the answer, which lets answer.get() return.
    fake.send_fields({"55", "1", std::to_string(req_id)});

    const auto executions = answer.get();
    ASSERT_EQ(executions.size(), 1u);
    EXPECT_EQ(executions[0].exec_id, "answered");
    const auto update = next_of<Execution>(updates);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->exec_id, "fill");
    EXPECT_FALSE(next_of<Execution>(updates, soon(300ms))) << "only the unsolicited one";
}

TEST(Executions, AnErrorForTheRequestSilenceAndALostConnectionEachEndIt) {
    FakeTws fake;
    auto client = connect_to(fake);

    fake.fail_request(kReqExecutions, 321, "Error validating request.-'bN' : cause - no executions today");
    try {
        client->executions();
        ADD_FAILURE();
    } catch (const TwsError& e) {
        EXPECT_EQ(e.kind(), TwsError::Kind::Server);
        EXPECT_EQ(e.code(), 321);
    }
    // Without this, every later executions request would fail as well.
    fake.clear_failed_requests();

    fake.set_unanswered_requests({kReqExecutions});
    try {
        client->executions({}, soon(100ms));
        ADD_FAILURE();
    } catch (const TwsError& e) {
        EXPECT_EQ(e.kind(), TwsError::Kind::Timeout);
        EXPECT_STREQ(e.what(), "TWS/Gateway did not finish the executions answer in time");
    }

    auto pending = std::async(std::launch::async, [&] { return client->executions({}, soon(10s)); });
    // Waiting for the third such request shows it was sent before the sessions close, so the loss
    // happens during the wait.
    ASSERT_TRUE(fake.wait_for(kReqExecutions, 30s, 3));
    fake.close_sessions();
    try {
        pending.get();
        ADD_FAILURE();
    } catch (const TwsError& e) {
        EXPECT_EQ(e.kind(), TwsError::Kind::ConnectionLost);
    }
}

}  // namespace
}  // namespace tallomir::tws
