// The account summary, positions and open-orders fetches against the fake gateway.

#include "error.h"
#include "ibkr/account_summary.h"
#include "ibkr/positions_orders.h"
#include "ibkr_test_support.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>

namespace tallomir {
namespace {

using namespace ibkr_test;
using fake_tws::FakeTws;

class FetchTest : public ::testing::Test {
protected:
    std::shared_ptr<tws::Client> connect() {
        // Static, so each connect in the process takes a new third argument from 100 upward and
        // clients opened in different tests never share one.
        static std::int32_t next_id = 100;
        return tws::Client::connect("127.0.0.1", fake.port(), next_id++, fast_timings().tws);
    }
    FakeTws fake;
};

// ---- Account summary ----

TEST_F(FetchTest, SummaryRequestNamesGroupAllAndTheThirtyTags) {
    auto client = connect();
    // The result is ignored; only the request the fake received is checked.
    fetch_account_summary(client, "DU1234567");
    const auto requests = fake.received_with_id(62);
    ASSERT_EQ(requests.size(), 1u);
    // Field 3 is the group and field 4 the comma-joined list of thirty tags, compared in full so
    // any change to the list shows here.
    EXPECT_EQ(requests[0].fields.at(3), "All");
    EXPECT_EQ(requests[0].fields.at(4),
              "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,EquityWithLoanValue,"
              "PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,SMA,InitMarginReq,"
              "MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,FullMaintMarginReq,"
              "FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,LookAheadInitMarginReq,"
              "LookAheadMaintMarginReq,LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,"
              "DayTradesRemaining,Leverage,$LEDGER:ALL");
}

TEST_F(FetchTest, SummaryKeepsNumericRowsOfTheAccountAndTheLastRowOfATag) {
    // Kept for DU222: the last UnrealizedPnL, -25.5, whatever its currency; the plain numbers; and
    // 2e3 as 2000. Dropped: DU111's row, the text AccountType, "1,000" with its comma, " 5" with
    // its leading space, and the unset row, so AvailableFunds, BuyingPower and EquityWithLoanValue
    // stay empty.
    fake.set_account_summary({
        {"DU111", "NetLiquidation", "999", "USD"},  // another account
        {"DU222", "AccountType", "INDIVIDUAL", ""},
        {"DU222", "NetLiquidation", "100000.50", "USD"},
        {"DU222", "UnrealizedPnL", "10", "EUR"},
        {"DU222", "UnrealizedPnL", "-25.5", "BASE"},
        {"DU222", "RealizedPnL", "3", "USD"},
        {"DU222", "AvailableFunds", "1,000", "USD"},
        {"DU222", "EquityWithLoanValue", "1.7976931348623157E308", "USD"},  // unset
        {"DU222", "TotalCashValue", "2e3", "USD"},
        {"DU222", "BuyingPower", " 5", "USD"},
        {"DU222", "InitMarginReq", "1", "USD"},
        {"DU222", "MaintMarginReq", "2", "USD"},
    });
    auto metrics = fetch_account_summary(connect(), "DU222");
    ASSERT_TRUE(metrics);
    AccountMetrics expected;
    expected.net_liquidation = 100000.5;
    expected.open_pl = -25.5;
    expected.day_closed_pl = 3;
    expected.cash_without_loan = 2000;
    expected.initial_margin = 1;
    expected.maintenance_margin = 2;
    EXPECT_EQ(*metrics, expected);
}

TEST_F(FetchTest, SummaryWithoutUsableRowsIsNothing) {
    // One row is another account's and the other is not a number, so nothing is usable and the
    // result is nullopt, not an empty record.
    fake.set_account_summary({{"DU111", "NetLiquidation", "5", "USD"}, {"DU222", "AccountType", "INDIVIDUAL", ""}});
    EXPECT_EQ(fetch_account_summary(connect(), "DU222"), std::nullopt);
}

TEST_F(FetchTest, SummaryOfUnmappedTagsIsAnEmptyRecord) {
    // A numeric row of the account whose tag maps to no field still makes a record, only an empty
    // one.
    fake.set_account_summary({{"DU222", "Cushion", "0.5", ""}});
    EXPECT_EQ(fetch_account_summary(connect(), "DU222"), AccountMetrics{});
}

TEST_F(FetchTest, SummaryThatBreaksOffKeepsTheRowsRead) {
    fake.set_account_summary({{"DU222", "NetLiquidation", "1", "USD"},
                              {"DU222", "AvailableFunds", "2", "USD"},
                              {"DU222", "BuyingPower", "3", "USD"}},
                             /*send_end=*/false);
    auto client = connect();
    // A deadline far beyond the wait below: only the lost connection can end the fetch in time.
    auto fetching = std::async(std::launch::async, [&] {
        return fetch_account_summary(client, "DU222", std::chrono::steady_clock::now() + std::chrono::minutes(2));
    });
    // The request must reach the fake before the sessions close, or there would be no rows to
    // keep.
    ASSERT_TRUE(fake.wait_for(62, 5s));
    fake.close_sessions();  // once the rows it answered with are written
    ASSERT_EQ(fetching.wait_for(60s), std::future_status::ready) << "a lost connection ends the wait";
    const auto metrics = fetching.get();
    ASSERT_TRUE(metrics);
    // All three rows read before the connection dropped are kept.
    EXPECT_EQ(metrics->net_liquidation, 1);
    EXPECT_EQ(metrics->available_funds, 2);
    EXPECT_EQ(metrics->stock_buying_power, 3);
}

TEST_F(FetchTest, SilentSummaryEndsAtTheDeadline) {
    fake.set_account_summary({{"DU222", "NetLiquidation", "1", "USD"}}, /*send_end=*/false);
    // With no end and the default deadline, the fetch returns at that deadline with the one row it
    // got.
    const auto metrics = fetch_account_summary(connect(), "DU222");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->net_liquidation, 1);
}

// ---- Positions ----

TEST_F(FetchTest, PositionsOfTheWantedAccountOnlyWithoutZeros) {
    fake.set_positions({
        {.account = "DU111", .con_id = 265598, .symbol = "AAPL", .position = "-10", .avg_cost = "150.5"},
        {.account = "DU222", .con_id = 1, .symbol = "MSFT", .position = "5", .avg_cost = "300"},
        {.account = "DU111", .con_id = 2, .symbol = "ZERO", .position = "0", .avg_cost = "1"},
        {.account = "DU111", .con_id = 3, .symbol = "NEGZERO", .position = "-0", .avg_cost = "1"},
        {.account = "DU111", .con_id = 4, .symbol = "TSLA", .position = "0.5", .avg_cost = "200"},
    });
    auto client = connect();
    // Two of the five rows pass: another account's MSFT and both zero rows, "0" and "-0", are
    // dropped, while the fractional 0.5 stays.
    const auto positions = fetch_ibkr_positions(client, "DU111").positions;
    ASSERT_EQ(positions.size(), 2u);

    Position aapl;
    // The uid joins the account and the contract id.
    aapl.uid = "DU111-265598";
    aapl.account_id = "DU111";
    aapl.position_key = PositionKey{"265598", "AAPL"};
    aapl.quantity = -10;
    // Cost is the position's size times its average cost, without sign: 10 × 150.5 = 1505; for
    // TSLA, 0.5 × 200 = 100.
    aapl.cost = 1505;
    aapl.cost_basis = 150.5;
    aapl.symbol = "AAPL";
    EXPECT_EQ(positions[0], aapl);
    EXPECT_EQ(positions[1].symbol, "TSLA");
    EXPECT_EQ(positions[1].cost, 100);

    // Accounts match with case: "du111" finds none of DU111's rows.
    EXPECT_TRUE(fetch_ibkr_positions(client, "du111").positions.empty());
}

TEST_F(FetchTest, PositionsThatBreakOffAreAFailureNotAnEmptyList) {
    fake.set_positions({{.account = "DU111", .con_id = 1, .symbol = "AAPL", .position = "1", .avg_cost = "1"}},
                       /*send_end=*/false);
    auto client = connect();
    StderrCapture err;
    try {
        // An answer that never ends must throw rather than pass as the rows it had.
        fetch_ibkr_positions(client, "DU111");
        FAIL() << "an unfinished answer passed for a list";
    } catch (const CoreError& error) {
        EXPECT_EQ(error.detail().rfind("Failed to fetch positions: ", 0), 0u) << error.detail();
    }
    const std::string text = err.text();
    EXPECT_EQ(text.rfind("[ibkr] failed to fetch positions: ", 0), 0u) << text;
    // Exactly one newline: the failure is logged once.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(FetchTest, PositionsOnAClosedClientFailWithOneLine) {
    auto client = connect();
    client->close();
    StderrCapture err;
    // With the client already closed, the fetch throws and logs one line with the same prefix.
    EXPECT_THROW(fetch_ibkr_positions(client, "DU111"), CoreError);
    EXPECT_EQ(err.text().rfind("[ibkr] failed to fetch positions: ", 0), 0u);
}

// ---- Open orders ----

TEST_F(FetchTest, OpenOrdersArePairedWithTheirLatestStatusWhereverItCame) {
    // Order 7's two statuses come before it and the later wins; order 8's comes after it; order 9
    // has none; order 10 has a status but no order, so it is dropped.
    fake.set_open_orders({
        {.status = order_status(7, "PreSubmitted", "0", "100")},
        {.status = order_status(7, "Submitted", "10", "90")},
        {.open_order = open_order(7)},
        {.open_order = open_order(8, "PreSubmitted", "DU222")},
        {.status = order_status(8, "Filled", "100", "0", "187.49")},  // after its order
        {.open_order = open_order(9, "PreSubmitted")},      // no status at all
        {.status = order_status(10, "Submitted", "0", "1")},         // no such order
    });
    const auto orders = fetch_ibkr_open_orders(connect()).orders;
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0].order_id, "7");
    EXPECT_EQ(orders[0].status, "WORKING");
    EXPECT_EQ(orders[0].filled_quantity, 10);
    EXPECT_EQ(orders[0].remaining_quantity, 90);
    EXPECT_EQ(orders[1].account, "DU222");
    EXPECT_EQ(orders[1].status, "FILLED");
    EXPECT_EQ(orders[1].average_price, 187.49);
    // Order 9 has only its open order's PreSubmitted, so it is PENDING with no filled quantity.
    EXPECT_EQ(orders[2].status, "PENDING");
    EXPECT_EQ(orders[2].filled_quantity, std::nullopt);
}

// Only an answer that is the request's own and whole tells which orders are no longer open.
TEST_F(FetchTest, OpenOrdersCarryTheTimeTheyWereAskedOnlyWhenTheAnswerIsTheRequestsOwn) {
    fake.set_open_orders({{.open_order = open_order(7)}});
    auto client = connect();
    const auto before = std::chrono::steady_clock::now();
    // A whole answer to its own request carries the time it was asked, which must lie between the
    // two clock readings.
    const auto whole = fetch_ibkr_open_orders(client);
    ASSERT_TRUE(whole.answer_asked_at);
    EXPECT_GE(*whole.answer_asked_at, before);
    EXPECT_LE(*whole.answer_asked_at, std::chrono::steady_clock::now());

    // One given up at its deadline is answered late, and the next answer may be its rest.
    fake.set_unanswered_requests({16});
    {
        StderrCapture err;
        // The fake leaves requests with id 16 unanswered, so this fetch gives up at its 100 ms
        // deadline.
        EXPECT_THROW(fetch_ibkr_open_orders(client, std::chrono::steady_clock::now() + 100ms), CoreError);
    }
    // Runs in the background, since it waits for an answer the test supplies by hand.
    auto next = std::async(std::launch::async, [&] { return fetch_ibkr_open_orders(client); });
    // Waits for the third id-16 request: the whole fetch, the one given up, and this one.
    ASSERT_TRUE(fake.wait_for(16, 30s, 3));
    fake.push_open_order(open_order(7));
    // The fetch returns after these fields, and it cannot tell whether the order before them
    // answers it or the request given up earlier.
    fake.send_fields({"53", "1"});
    const auto uncertain = next.get();
    EXPECT_EQ(uncertain.orders.size(), 1u);
    // The order is kept, but with no asked time the answer cannot show which orders are no longer
    // open.
    EXPECT_FALSE(uncertain.answer_asked_at);
}

TEST_F(FetchTest, HandEnteredOrdersStayApart) {
    auto first = open_order(0);
    first.perm_id = 501;
    auto second = open_order(0);
    second.perm_id = 502;
    auto second_status = order_status(0, "Filled", "100", "0", "5");
    second_status.perm_id = 502;
    // Two id-0 orders that only their perm ids tell apart, and a Filled status that goes only to
    // perm 502.
    fake.set_open_orders({{.open_order = first}, {.open_order = second}, {.status = second_status}});
    const auto orders = fetch_ibkr_open_orders(connect()).orders;
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].order_chain_id, "perm:501");
    EXPECT_EQ(orders[0].status, "WORKING");
    EXPECT_EQ(orders[1].order_chain_id, "perm:502");
    EXPECT_EQ(orders[1].status, "FILLED");
}

TEST_F(FetchTest, NoOpenOrdersIsAnEmptyListAndSilent) {
    StderrCapture err;
    // No orders gives an empty list and writes nothing to stderr.
    EXPECT_TRUE(fetch_ibkr_open_orders(connect()).orders.empty());
    EXPECT_EQ(err.text(), "");
}

TEST_F(FetchTest, OpenOrdersThatBreakOffAreAFailure) {
    fake.set_open_orders({{.open_order = open_order(7)}}, /*send_end=*/false);
    auto client = connect();
    StderrCapture err;
    // An open-orders answer that never ends throws and logs its own prefix, as the positions fetch
    // does.
    EXPECT_THROW(fetch_ibkr_open_orders(client), CoreError);
    EXPECT_EQ(err.text().rfind("[ibkr] failed to fetch open orders: ", 0), 0u) << err.text();
}

}  // namespace
}  // namespace tallomir
