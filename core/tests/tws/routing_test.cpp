// Which stream gets which message, serialised requests, releases, and the end of the connection.

#include "eventually.h"
#include "test_support.h"
#include "thread_state.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

namespace tallomir::tws {
namespace {

using namespace testing;
using fake_tws::FakeTws;
using fake_tws::Fields;

TEST(Routing, ConcurrentSummaryAndPnlEachGetTheirOwn) {
    FakeTws fake;
    fake.set_account_summary({{"DU1", "NetLiquidation", "100", "USD"}}, /*send_end=*/false);
    fake.set_pnl(std::nullopt);
    auto client = connect_to(fake);
    auto pnl = client->pnl("DU1");
    auto summary = client->account_summary("All", "NetLiquidation");
    ASSERT_TRUE(fake.wait_for(62, 30s));
    const auto summary_id = std::to_string(summary.request_id());
    const auto pnl_id = std::to_string(pnl.request_id());
    // Interleaved on the wire: a P&L push between two summary rows, then the summary's end.
    fake.send_fields({"94", pnl_id, "1.5", "2.5", "3.5"});
    fake.send_fields({"63", "1", summary_id, "DU1", "UnrealizedPnL", "7", "USD"});
    fake.send_fields({"64", "1", summary_id});

    auto row = summary.next(soon());
    ASSERT_TRUE(row);
    EXPECT_EQ(std::get<AccountSummaryRow>(*row).tag, "NetLiquidation");
    row = summary.next(soon());
    ASSERT_TRUE(row);
    EXPECT_EQ(std::get<AccountSummaryRow>(*row).tag, "UnrealizedPnL");
    EXPECT_TRUE(std::holds_alternative<AccountSummaryEnd>(*summary.next(soon())));
    EXPECT_FALSE(summary.next(soon(50ms)));
    EXPECT_TRUE(summary.ended());

    auto update = pnl.next(soon());
    ASSERT_TRUE(update);
    EXPECT_EQ(update->daily, 1.5);
    EXPECT_FALSE(pnl.try_next());
    EXPECT_NE(summary.request_id(), pnl.request_id());
}

TEST(Routing, StatusForACancelInFlightReachesItsReplyStreamAndTheOrderUpdates) {
    FakeTws fake;
    fake.set_cancel_reaction(fake_tws::CancelReaction::Silent);
    auto client = connect_to(fake);
    auto updates = client->order_updates();
    auto replies = client->cancel_order(41);
    auto other = client->cancel_order(42);
    ASSERT_TRUE(fake.wait_for(4, 1s, 2));

    fake.push_order_status({.order_id = 41, .status = "PendingCancel"});
    fake.push_error(41, 399, "Order message error");  // a warning: passed on, does not end the stream
    fake.push_order_status({.order_id = 41, .status = "Cancelled"});
    fake.push_error(41, 202, "Order Canceled - reason:");

    std::vector<std::string> seen;
    while (auto item = replies.next(soon())) {
        if (auto* s = std::get_if<OrderStatus>(&*item)) seen.push_back(s->status);
        if (auto* n = std::get_if<Notice>(&*item)) seen.push_back(std::to_string(n->code));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"PendingCancel", "399", "Cancelled"}));
    EXPECT_TRUE(replies.ended());
    EXPECT_FALSE(replies.error());

    // The other order's cancel saw nothing; the order updates saw all four.
    EXPECT_FALSE(other.try_next());
    EXPECT_FALSE(other.ended());
    int updates_seen = 0;
    while (auto item = updates.next(soon(200ms))) {
        if (auto* n = std::get_if<Notice>(&*item); !n || n->id == 41) ++updates_seen;
    }
    EXPECT_EQ(updates_seen, 4);
}

TEST(Routing, ErrorsEndingACancel) {
    for (int code : {202, 10147, 10148, 161, 135}) {
        FakeTws fake;
        fake.set_cancel_reaction(fake_tws::CancelReaction::Silent);
        auto client = connect_to(fake);
        auto replies = client->cancel_order(5);
        ASSERT_TRUE(fake.wait_for(4, 30s));
        fake.push_error(5, code, "about order 5");
        auto item = replies.next(soon());
        ASSERT_TRUE(item) << code;
        EXPECT_EQ(std::get<Notice>(*item).code, code);
        EXPECT_FALSE(replies.next(soon(100ms))) << code;
        EXPECT_TRUE(replies.ended()) << code;
    }
}

TEST(Routing, ErrorsByRequestIdAndByOrderId) {
    FakeTws fake;
    fake.set_pnl(std::nullopt);
    auto client = connect_to(fake);
    auto updates = client->order_updates();
    auto pnl = client->pnl("DU1");
    ASSERT_TRUE(fake.wait_for(92, 30s));

    // A farm notice with the request's id is no failure of the request.
    fake.push_error(pnl.request_id(), 2104, "Market data farm connection is OK:usfarm");
    fake.push_error(pnl.request_id(), 321, "Error validating request: PnL not allowed");
    EXPECT_FALSE(pnl.next(soon()));
    EXPECT_TRUE(pnl.ended());
    ASSERT_TRUE(pnl.error());
    EXPECT_EQ(pnl.error()->kind(), TwsError::Kind::Server);
    EXPECT_EQ(pnl.error()->code(), 321);
    EXPECT_STREQ(pnl.error()->what(), "TWS error 321: Error validating request: PnL not allowed");

    // An order's error is no request's: the order updates carry it.
    fake.push_error(99, 201, "Order rejected - Reason: no trading permission");
    std::vector<std::pair<std::int64_t, int>> notices;
    while (auto item = updates.next(soon(200ms))) {
        const auto& n = std::get<Notice>(*item);
        if (n.id != -1) notices.emplace_back(n.id, n.code);  // farm notices may come after connect
    }
    EXPECT_EQ(notices, (std::vector<std::pair<std::int64_t, int>>{{pnl.request_id(), 2104}, {99, 201}}));
}

TEST(Routing, OrderReportsDuringAnOpenOrdersAnswerReachTheOrderUpdatesToo) {
    FakeTws fake;
    fake.set_open_orders({{.open_order = fake_tws::OpenOrderSpec{.order_id = 1}}}, /*send_end=*/false);
    auto client = connect_to(fake);
    auto updates = client->order_updates();
    auto answer = client->all_open_orders();
    ASSERT_TRUE(fake.wait_for(16, 30s));
    // A fill landing while the answer is pending looks just like the answer: both must see it.
    fake.push_order_status({.order_id = 1, .status = "Filled"});
    fake.send_fields({"53", "1"});
    fake.push_order_status({.order_id = 2, .status = "Submitted"});  // after the end: updates alone

    std::vector<std::string> answered;
    while (auto item = answer.next(soon())) {
        if (auto* o = std::get_if<OpenOrder>(&*item)) answered.push_back("open " + std::to_string(o->order_id));
        if (auto* s = std::get_if<OrderStatus>(&*item)) answered.push_back(s->status);
    }
    EXPECT_EQ(answered, (std::vector<std::string>{"open 1", "Filled"}));

    std::vector<std::string> updated;
    while (updated.size() < 3) {
        auto item = updates.next(soon());
        if (!item) break;
        if (auto* o = std::get_if<OpenOrder>(&*item)) updated.push_back("open " + std::to_string(o->order_id));
        if (auto* s = std::get_if<OrderStatus>(&*item)) updated.push_back(s->status + " " + std::to_string(s->order_id));
    }
    EXPECT_EQ(updated, (std::vector<std::string>{"open 1", "Filled 1", "Submitted 2"}));
}

TEST(Routing, PositionsRunOneAtATime) {
    FakeTws fake;
    fake.set_positions({{.account = "DU1", .symbol = "AAPL", .position = "1"}}, /*send_end=*/false);
    auto client = connect_to(fake);
    std::uint64_t first_asked = 0;
    auto first = client->positions(soon(), &first_asked);
    ASSERT_TRUE(first.next(soon()));
    EXPECT_GT(first_asked, 0u);
    std::uint64_t refused_asked = 0;
    try {
        client->positions(soon(100ms), &refused_asked);
        FAIL();
    } catch (const TwsError& e) {
        EXPECT_EQ(e.kind(), TwsError::Kind::Timeout);
    }
    EXPECT_EQ(refused_asked, 0u) << "a request that never went out has no number";
    // A waiting caller gets its turn as soon as the first is released (which cancels it with TWS). Asked
    // while the first was running, it is numbered when it goes out: after the first.
    std::promise<pid_t> second_thread;
    std::uint64_t second_asked = 0;
    auto second = std::async(std::launch::async, [&] {
        second_thread.set_value(gettid());
        return client->positions(soon(30s), &second_asked);
    });
    const pid_t second_tid = second_thread.get_future().get();
    ASSERT_TRUE(test::eventually([&] { return test::sleeping(second_tid); }, 30s)) << "the second caller waits";
    first.cancel();
    auto sub = second.get();
    EXPECT_TRUE(sub.next(soon()));
    EXPECT_GT(second_asked, first_asked);
    EXPECT_EQ(fake.received_with_id(61).size(), 2u);
    EXPECT_EQ(fake.received_with_id(64).size(), 1u);  // the released one; the second is still open
}

// openOrderEnd names no request: a request given up at its deadline is still answered, later, and the
// answers come in the order of the requests. An answer to a request that went out while an earlier one's end
// was still due may be that earlier answer's rest, and says so; once every end due has come, answers are
// their requests' own again.
TEST(Routing, AnOpenOrdersAnswerThatMayBeAnEarlierRequestsRestSaysSo) {
    FakeTws fake;
    fake.set_unanswered_requests({16});  // the test answers in the gateway's place
    auto client = connect_to(fake);
    // Reads an answer to its end: its order ids, and "earlier?" for the closing MaybeEarlierAnswer.
    const auto read = [](Subscription<OpenOrdersItem> answer) {
        std::vector<std::string> items;
        while (auto item = answer.next(soon())) {
            if (auto* o = std::get_if<OpenOrder>(&*item)) items.push_back(std::to_string(o->order_id));
            if (std::holds_alternative<MaybeEarlierAnswer>(*item)) items.push_back("earlier?");
        }
        EXPECT_TRUE(answer.ended());
        return items;
    };
    const auto answer_with = [&](std::int64_t order_id) {
        fake.push_open_order({.order_id = order_id});
        fake.send_fields({"53", "1"});
    };

    {
        auto given_up = client->all_open_orders();
        EXPECT_FALSE(given_up.next(soon(100ms)));
    }
    auto second = client->all_open_orders();
    answer_with(1);  // the late answer to the first request
    EXPECT_EQ(read(std::move(second)), (std::vector<std::string>{"1", "earlier?"}));
    auto third = client->all_open_orders();
    answer_with(2);  // the second's own, which came after its subscription had ended
    EXPECT_EQ(read(std::move(third)), (std::vector<std::string>{"2", "earlier?"}));
    auto updates = client->order_updates();
    answer_with(3);  // the third's own
    fake.push_order_status({.order_id = 99});  // read after the end before it
    bool end_read = false;
    while (auto item = updates.next(soon())) {
        if (auto* status = std::get_if<OrderStatus>(&*item); status && status->order_id == 99) {
            end_read = true;
            break;
        }
    }
    ASSERT_TRUE(end_read);
    auto fourth = client->all_open_orders();
    answer_with(4);
    EXPECT_EQ(read(std::move(fourth)), std::vector<std::string>{"4"}) << "no end was due: its own answer";
}

TEST(Routing, SummariesRunOneAtATimeAndReleaseCancelsThem) {
    FakeTws fake;
    fake.set_account_summary({}, /*send_end=*/false);
    auto client = connect_to(fake);
    {
        auto first = client->account_summary("All", "NetLiquidation");
        EXPECT_THROW(client->account_summary("All", "NetLiquidation", soon(100ms)), TwsError);
        ASSERT_TRUE(fake.wait_for(62, 30s));
    }
    auto cancel = fake.wait_for(63, 30s);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->fields[2], fake.received_with_id(62).at(0).fields[2]);
    EXPECT_NO_THROW(client->account_summary("All", "NetLiquidation", soon(100ms)));
}

TEST(Routing, ConcurrentSummariesAreSerialisedAndEachCancelledAfterItsEnd) {
    FakeTws fake;
    fake.set_account_summary({{"DU1", "NetLiquidation", "1", "USD"}, {"DU1", "Cushion", "0.5", ""}});
    auto client = connect_to(fake);
    std::vector<std::future<std::size_t>> callers;
    for (int i = 0; i < 6; ++i) {
        callers.push_back(std::async(std::launch::async, [&] {
            auto sub = client->account_summary("All", "NetLiquidation,Cushion", soon(5s));
            std::size_t items = 0;
            while (sub.next(soon())) ++items;
            return items;
        }));
    }
    for (auto& c : callers) EXPECT_EQ(c.get(), 3u);  // two rows and the end marker each
    ASSERT_TRUE(fake.wait_for(63, 1s, 6));
    // On the wire each request was cancelled before the next one was made.
    std::vector<int> order;
    for (const auto& r : fake.received()) {
        if (r.id() == 62 || r.id() == 63) order.push_back(r.id());
    }
    const std::vector<int> alternating = {62, 63, 62, 63, 62, 63, 62, 63, 62, 63, 62, 63};
    EXPECT_EQ(order, alternating);
}

TEST(Routing, CloseWakesAThreadWaitingOnASubscription) {
    FakeTws fake;
    fake.set_pnl(std::nullopt);
    auto client = connect_to(fake);
    auto pnl = client->pnl("DU1");
    std::promise<pid_t> waiter_thread;
    auto waiter = std::async(std::launch::async, [&] {
        waiter_thread.set_value(gettid());
        const auto start = std::chrono::steady_clock::now();
        auto item = pnl.next(soon(5s));
        return std::make_pair(item.has_value(), std::chrono::steady_clock::now() - start);
    });
    const pid_t waiter_tid = waiter_thread.get_future().get();
    ASSERT_TRUE(test::eventually([&] { return test::sleeping(waiter_tid); }, 30s)) << "the waiter waits";
    client->close();
    const auto [got, waited] = waiter.get();
    EXPECT_FALSE(got);
    EXPECT_LT(waited, 1s);
    EXPECT_TRUE(pnl.ended());
    EXPECT_FALSE(client->is_connected());
    client->close();  // twice is fine
}

TEST(Routing, ReleasedSubscriptionsGiveNothingAndEndedOnesSendNoCancel) {
    FakeTws fake;
    auto client = connect_to(fake);
    {
        auto positions = client->positions();
        while (positions.next(soon())) {
        }
        ASSERT_TRUE(positions.ended());
    }  // released after its end: the client already cancelled it once
    client->current_time();
    EXPECT_EQ(fake.received_with_id(64).size(), 1u);
}

TEST(Routing, LostConnectionEndsEverythingPending) {
    fake_tws::Options options;
    options.farm_notices = false;
    FakeTws fake(options);
    fake.set_positions({}, /*send_end=*/false);
    fake.set_cancel_reaction(fake_tws::CancelReaction::Silent);
    fake.set_contract_details_silent(true);
    auto client = connect_to(fake);
    auto updates = client->order_updates();
    auto pnl = client->pnl("DU1");
    auto positions = client->positions();
    auto cancel = client->cancel_order(3);
    auto details = std::async(std::launch::async, [&] {
        Contract c;
        c.symbol = "AAPL";
        return client->contract_details(c, soon(5s));
    });
    ASSERT_TRUE(fake.wait_for(9, 30s));

    const auto start = std::chrono::steady_clock::now();
    fake.close_sessions();
    try {
        details.get();
        ADD_FAILURE();
    } catch (const TwsError& e) {
        EXPECT_EQ(e.kind(), TwsError::Kind::ConnectionLost);
        EXPECT_STREQ(e.what(), "TWS/Gateway closed the connection");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(pnl.next(soon()));
    EXPECT_FALSE(positions.next(soon()));
    EXPECT_FALSE(cancel.next(soon()));
    // Waits for the reader to end it (the same lock ends every route, but not all at one instant).
    EXPECT_FALSE(updates.next(soon()));
    for (bool ended : {pnl.ended(), positions.ended(), cancel.ended(), updates.ended()}) EXPECT_TRUE(ended);
    ASSERT_TRUE(pnl.error());
    EXPECT_EQ(pnl.error()->kind(), TwsError::Kind::ConnectionLost);
    EXPECT_FALSE(client->is_connected());

    try {
        client->managed_accounts();
        ADD_FAILURE();
    } catch (const TwsError& e) {
        EXPECT_EQ(e.kind(), TwsError::Kind::NotConnected);
    }
    EXPECT_THROW(client->positions(), TwsError);
    EXPECT_THROW(client->place_order(1, {}, {}), TwsError);
}

TEST(Routing, ClosingTheClientEndsSubscriptionsThatOutliveIt) {
    FakeTws fake;
    Subscription<PnL> pnl;
    Subscription<OrderUpdate> updates;
    {
        auto client = connect_to(fake);
        pnl = client->pnl("DU1");
        updates = client->order_updates();
    }  // last handle released
    while (updates.try_next()) {
    }
    EXPECT_FALSE(pnl.next(soon()));
    EXPECT_TRUE(pnl.ended());
    EXPECT_TRUE(updates.ended());
    EXPECT_TRUE(fake.wait_for_sessions_closed(30s));
    pnl.cancel();  // releasing after the client is gone is harmless
}

TEST(Routing, NextValidIdRaisesButNeverLowersTheCounter) {
    fake_tws::Options options;
    options.next_valid_id = 10;
    FakeTws fake(options);
    auto client = connect_to(fake);
    EXPECT_EQ(client->next_order_id(), 10);
    fake.push_next_valid_id(100);
    client->current_time();
    EXPECT_EQ(client->next_order_id(), 100);
    fake.push_next_valid_id(50);
    client->current_time();
    EXPECT_EQ(client->next_order_id(), 101);
    // Request ids come from the same counter.
    auto pnl = client->pnl("DU1");
    EXPECT_EQ(pnl.request_id(), 102);
}

TEST(Routing, ConcurrentCallersGetDistinctIds) {
    FakeTws fake;
    auto client = connect_to(fake);
    std::vector<std::future<std::vector<OrderId>>> workers;
    for (int t = 0; t < 4; ++t) {
        workers.push_back(std::async(std::launch::async, [&] {
            std::vector<OrderId> ids;
            for (int i = 0; i < 500; ++i) ids.push_back(client->next_order_id());
            return ids;
        }));
    }
    std::set<OrderId> all;
    for (auto& w : workers) {
        for (auto id : w.get()) all.insert(id);
    }
    EXPECT_EQ(all.size(), 2000u);
}

TEST(Routing, SplitFramesExtraFieldsAndUnknownMessagesAreHandled) {
    FakeTws fake;
    fake.set_pnl(std::nullopt);
    auto client = connect_to(fake);
    auto pnl = client->pnl("DU1");
    ASSERT_TRUE(fake.wait_for(92, 30s));
    const std::string id = std::to_string(pnl.request_id());

    auto framed = [](const Fields& fields) {
        std::string payload;
        for (const auto& f : fields) payload += f + std::string(1, '\0');
        const auto n = payload.size();
        return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                           static_cast<char>(n)} +
               payload;
    };
    const std::string first = framed({"94", id, "1", "2", "3"});
    // A frame in two TCP writes, the cut inside the length: the first write ends with its first three
    // bytes after a whole frame, so once that frame is read the three bytes wait in the client alone.
    fake.send_bytes(framed({"94", id, "0", "0", "0"}) + first.substr(0, 3));
    auto before = pnl.next(soon());
    ASSERT_TRUE(before);
    EXPECT_EQ(before->daily, 0.0);
    fake.send_bytes(first.substr(3));
    // An unknown message, one with an extra empty field and a malformed one, all in one write.
    fake.send_bytes(framed({"999", "whatever"}) + framed({"94", id, "4", "5", "6", ""}) +
                    framed({"94", id, "not-a-number", "", ""}) + framed({"94", id, "7", "8", "9"}));

    std::vector<double> daily;
    for (int i = 0; i < 3; ++i) {
        auto update = pnl.next(soon());
        ASSERT_TRUE(update);
        daily.push_back(update->daily.value_or(-1));
    }
    EXPECT_EQ(daily, (std::vector<double>{1, 4, 7}));
    EXPECT_TRUE(client->is_connected());
}

TEST(Routing, BadFrameLengthEndsTheConnection) {
    fake_tws::Options options;
    options.farm_notices = false;
    FakeTws fake(options);
    auto client = connect_to(fake);
    auto updates = client->order_updates();
    fake.send_bytes(std::string("\0\0\0\0", 4));
    EXPECT_FALSE(updates.next(soon()));
    ASSERT_TRUE(updates.error());
    EXPECT_THAT(updates.error()->what(), ::testing::HasSubstr("bad frame length 0"));
    EXPECT_FALSE(client->is_connected());
}

}  // namespace
}  // namespace tallomir::tws
