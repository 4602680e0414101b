// Which orders a whole open-orders answer ends: only those of its account reported working before it was
// asked for and missing from it; never one not yet reported or reported after the ask.

#include "working_orders.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tallomir {
namespace {

using std::chrono::seconds;

// Builds a report whose id serves as both order id and chain id; the status defaults to WORKING,
// and passing nullopt gives a record with no status yet.
Order report(const std::string& id, std::optional<std::string> status = "WORKING") {
    Order o;
    o.order_id = id;
    o.order_chain_id = id;
    o.instrument = "AAPL";
    o.status = std::move(status);
    return o;
}

// Maps orders to their chain ids in the order given, so each comparison below also checks the
// order in which take_ended returns them.
std::vector<std::string> keys(const std::vector<Order>& orders) {
    std::vector<std::string> out;
    for (const auto& o : orders) out.push_back(*o.order_chain_id);
    return out;
}

// The clock is a lambda reading `now`, so a test moves time by assigning `now`, and each observe
// is stamped with whatever `now` holds at that moment.
struct WorkingOrdersTest : ::testing::Test {
    WorkingOrders::Clock::time_point now{seconds(1000)};
    WorkingOrders working{[this] { return now; }};

    // Applies `orders` at `at` seconds.
    void observe_at(int at, std::vector<Order> orders, const std::string& account = "A1") {
        now = WorkingOrders::Clock::time_point(seconds(at));
        working.observe(account, orders);
    }
    // The ask time is passed in explicitly and does not move `now`.
    std::vector<std::string> ended_by(std::vector<Order> answer, int asked_at, const std::string& account = "A1") {
        return keys(working.take_ended(account, answer, WorkingOrders::Clock::time_point(seconds(asked_at))));
    }
};

TEST_F(WorkingOrdersTest, OnlyAnOrderReportedWorkingBeforeTheAskAndMissingFromTheAnswerEnds) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, Order>> reports;  // applied at, report
        std::vector<Order> answer;
        bool ended;
    };
    // Every case asks at 20 s, so a report at 20 counts as not before the ask: only a report
    // strictly earlier can be ended.
    const Case cases[] = {
        {"reported working, then missing", {{10, report("1")}}, {}, true},
        {"reported pending, then missing", {{10, report("1", "PENDING")}}, {}, true},
        {"still listed", {{10, report("1")}}, {report("1")}, false},
        {"reported after the ask", {{30, report("1")}}, {}, false},
        {"reported at the very moment of the ask", {{20, report("1")}}, {}, false},
        {"reported before, and again after the ask",
         {{10, report("1")}, {30, report("1", "PENDINGCANCEL")}}, {}, false},
        {"never reported: a record with no status yet", {{10, report("1", std::nullopt)}}, {}, false},
        {"reported ended", {{10, report("1")}, {15, report("1", "CANCELLED")}}, {}, false},
        {"flagged final", {{10, [] { Order o = report("1"); o.final_status = true; return o; }()}}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh instance per case keeps one case's reports out of the next; it still reads the
        // fixture's `now`.
        WorkingOrders fresh{[this] { return now; }};
        for (const auto& [at, order] : c.reports) {
            now = WorkingOrders::Clock::time_point(seconds(at));
            fresh.observe("A1", {order});
        }
        const auto ended = fresh.take_ended("A1", c.answer, WorkingOrders::Clock::time_point(seconds(20)));
        EXPECT_EQ(keys(ended), c.ended ? std::vector<std::string>{"1"} : std::vector<std::string>{});
    }
}

TEST_F(WorkingOrdersTest, TheEndedOrderComesAsLastReportedAndAnotherAccountsOrdersAreLeftAsTheyAre) {
    Order noticed = report("1");
    noticed.broker_notice = "Order TIF was set to DAY based on order preset.";
    observe_at(10, {report("1", "PENDING")});
    // Order 1 is reported PENDING at 10, then again at 11 with a notice; the ended order must
    // equal the later report, notice included.
    observe_at(11, {noticed, report("2")});
    observe_at(12, {report("9")}, "A2");

    const auto ended = working.take_ended("A1", {report("2")}, WorkingOrders::Clock::time_point(seconds(20)));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], noticed);
    // A2's order is ended only by an answer for A2, and A3, with nothing reported, ends nothing.
    EXPECT_EQ(ended_by({}, 20, "A2"), std::vector<std::string>{"9"}) << "A2's own answer ends its order";
    EXPECT_TRUE(ended_by({}, 20, "A3").empty());
}

TEST_F(WorkingOrdersTest, ATakenOrderIsGivenOnceUntilReleasedAndForgottenOnceItsEndIsApplied) {
    observe_at(10, {report("1"), report("2")});
    // Both were reported at 10 and are missing from an answer asked at 20, so both end, in the
    // order 1 then 2.
    EXPECT_EQ(ended_by({}, 20), (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(ended_by({}, 21).empty()) << "a second answer meanwhile ends neither again";

    // Releasing hands order 2 back, so a later answer may end it again.
    working.release("A1", {report("2")});  // the broker told nothing of it
    // Order 1 is now reported FILLED, so its end has been applied and it is forgotten.
    observe_at(22, {report("1", "FILLED")});
    EXPECT_EQ(ended_by({}, 30), std::vector<std::string>{"2"});
    // Releasing order 1 again has no effect, since it is no longer known; order 2 comes back once
    // more.
    working.release("A1", {report("1"), report("2")});
    EXPECT_EQ(ended_by({}, 31), std::vector<std::string>{"2"}) << "1 has ended and is known no more";
}

}  // namespace
}  // namespace tallomir
