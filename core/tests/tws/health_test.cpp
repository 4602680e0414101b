// A connection that goes silent is noticed, and a placed order waits for TWS's first word on it.

#include "test_support.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tallomir::tws {
namespace {

using namespace testing;
using fake_tws::FakeTws;

// Probe after 100 ms of silence, and give up 300 ms after a probe goes unanswered. The 300 ms
// reappears in the loss message checked below.
Timings keep_alive_timings() {
    Timings t = short_timings();
    t.keep_alive_idle = 100ms;
    t.keep_alive_answer = 300ms;
    return t;
}

Contract stock() {
    Contract c;
    c.symbol = "AAPL";
    c.sec_type = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    return c;
}

Order limit_order() {
    Order o;
    o.action = "BUY";
    o.order_type = "LMT";
    o.total_quantity = 10;
    o.lmt_price = 100.0;
    o.tif = "DAY";
    return o;
}

// Polls every 10 ms until the client reports itself disconnected or the timeout passes, and
// returns the last state.
bool wait_disconnected(Client& client, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (client.is_connected() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return !client.is_connected();
}

TEST(KeepAlive, AnIdleConnectionThatAnswersStaysUp) {
    FakeTws fake;
    auto client = connect_to(fake, 7, keep_alive_timings());
    // Several idle periods: each sends a probe, each is answered.
    ASSERT_TRUE(fake.wait_for(49, 10s, 3));
    EXPECT_TRUE(client->is_connected());
    // An ordinary request still gets its answer between the probes.
    EXPECT_EQ(client->managed_accounts(), std::vector<std::string>{"DU1234567"});
}

TEST(KeepAlive, ASilentConnectionIsClosedAsLost) {
    FakeTws fake;
    auto client = connect_to(fake, 7, keep_alive_timings());
    // Two subscriptions opened before the silence, so the test can show that both end when the
    // connection is declared lost.
    auto updates = client->order_updates();
    auto pnl = client->pnl("DU1234567");
    fake.black_hole();  // the socket stays open; nothing comes back any more

    ASSERT_TRUE(wait_disconnected(*client));
    // The PnL stream yields nothing more, is marked ended, and holds the loss as its error, with
    // the keep-alive text.
    EXPECT_FALSE(pnl.next(soon(5s)));
    ASSERT_TRUE(pnl.ended());
    ASSERT_TRUE(pnl.error());
    EXPECT_EQ(pnl.error()->kind(), TwsError::Kind::ConnectionLost);
    EXPECT_STREQ(pnl.error()->what(),
                 "connection to TWS/Gateway lost: no answer to the keep-alive request within 300 ms");
    // Drains whatever updates were queued. The loop stops only when next gives nothing, and after
    // that the stream must be ended.
    while (updates.next(soon(5s))) {
    }
    EXPECT_TRUE(updates.ended());

    // An order on the dead connection is refused before anything is sent.
    try {
        // next_order_id still hands out an id, but place_order refuses with NotConnected.
        client->place_order(client->next_order_id(), stock(), limit_order(), soon(1s));
        ADD_FAILURE();
    } catch (const TwsError& e) {
        EXPECT_EQ(e.kind(), TwsError::Kind::NotConnected);
        EXPECT_NE(std::string(e.what()).find("not connected"), std::string::npos);
    }
    // The fake saw no order, so the refusal came before anything was sent.
    EXPECT_TRUE(fake.placed_orders().empty());
}

TEST(KeepAlive, AConnectionThatStallsPartWayThroughAMessageIsLostToo) {
    FakeTws fake;
    auto client = connect_to(fake, 7, keep_alive_timings());
    auto updates = client->order_updates();
    fake.black_hole(10);  // part of the next message gets through, then nothing
    // This status is the message that gets cut, leaving the client mid-read. The keep-alive must
    // still end the connection.
    fake.push_order_status({.order_id = 1, .status = "Submitted"});
    ASSERT_TRUE(wait_disconnected(*client));
    while (updates.next(soon(5s))) {
    }
    EXPECT_TRUE(updates.ended());
}

TEST(KeepAlive, ZeroSwitchesTheProbeOff) {
    FakeTws fake;
    Timings t = short_timings();
    t.keep_alive_idle = 0ms;
    auto client = connect_to(fake, 7, t);
    // The fake records every probe and answers none: one sent would show here, and end the connection.
    fake.set_unanswered_requests({49});
    // Waits five of the keep-alive idle periods, 5 × 100 ms = 500 ms, for a probe that must never
    // come.
    EXPECT_FALSE(fake.wait_for(49, 5 * keep_alive_timings().keep_alive_idle)) << "probed while switched off";
    EXPECT_TRUE(client->is_connected());
}

TEST(FirstWord, PlacedOrderGetsTwsFirstWord) {
    struct Case {
        const char* name;
        fake_tws::OrderReaction reaction;
        PlaceOutcome::Kind kind;
        int code;                  // of the refusal
        std::vector<int> notices;  // codes of the notices that came on the way
    };
    // The fake plays each reaction on the next placed order. Refused cases carry their refusal
    // code. Only the notice cases bring notices, and a notice alone never decides the outcome.
    const Case cases[] = {
        {"rests", fake_tws::OrderReaction::Rest, PlaceOutcome::Kind::Accepted, 0, {}},
        {"fills", fake_tws::OrderReaction::Fill, PlaceOutcome::Kind::Accepted, 0, {}},
        {"refused with Inactive", fake_tws::OrderReaction::Reject, PlaceOutcome::Kind::Refused, 201, {}},
        {"refused alone", fake_tws::OrderReaction::RejectNoStatus, PlaceOutcome::Kind::Refused, 201, {}},
        {"read-only API", fake_tws::OrderReaction::ReadOnly, PlaceOutcome::Kind::Refused, 321, {}},
        {"notice, then accepted", fake_tws::OrderReaction::NoticeThenAccept, PlaceOutcome::Kind::Accepted, 0, {10349}},
        {"notice alone", fake_tws::OrderReaction::NoticeOnly, PlaceOutcome::Kind::NoWord, 0, {10349}},
        {"silent", fake_tws::OrderReaction::Silent, PlaceOutcome::Kind::NoWord, 0, {}},
    };
    FakeTws fake;
    // One connection serves every case, and each case takes a fresh order id, so each case's
    // answers are told apart by id.
    auto client = connect_to(fake);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.set_order_reaction(c.reaction);
        const OrderId id = client->next_order_id();
        // Waits at most 300 ms for the first word. The silent and notice-only cases end as NoWord
        // when that time passes.
        const PlaceOutcome outcome = client->place_order(id, stock(), limit_order(), soon(300ms));
        EXPECT_EQ(outcome.kind, c.kind);
        if (c.kind == PlaceOutcome::Kind::Refused) {
            ASSERT_TRUE(outcome.refusal);
            EXPECT_EQ(outcome.refusal->id, id);
            EXPECT_EQ(outcome.refusal->code, c.code);
            EXPECT_FALSE(outcome.refusal->message.empty());
        } else {
            EXPECT_FALSE(outcome.refusal);
        }
        std::vector<int> notices;
        for (const auto& notice : outcome.notices) {
            // Every notice gathered must belong to this order's id.
            EXPECT_EQ(notice.id, id);
            notices.push_back(notice.code);
        }
        EXPECT_EQ(notices, c.notices);
    }
}

TEST(FirstWord, AFinalStatusBeforeAnyFillRefusesAndAnyOtherStatusAccepts) {
    struct Case {
        const char* status;
        const char* filled;
        PlaceOutcome::Kind kind;
    };
    const Case cases[] = {
        {"Inactive", "0", PlaceOutcome::Kind::Refused},
        {"Cancelled", "0", PlaceOutcome::Kind::Refused},
        {"ApiCancelled", "0", PlaceOutcome::Kind::Refused},
        {"Cancelled", "5", PlaceOutcome::Kind::Accepted},  // part filled, then cancelled
        {"PendingSubmit", "0", PlaceOutcome::Kind::Accepted},
        {"Filled", "25", PlaceOutcome::Kind::Accepted},
    };
    FakeTws fake;
    // The fake answers no order itself, so the test pushes exactly the words each case needs.
    fake.set_order_reaction(fake_tws::OrderReaction::Silent);
    auto client = connect_to(fake);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " filled " + c.filled);
        const OrderId id = client->next_order_id();
        // The placed-order count this order will reach, so the wait below is for this order and
        // not an earlier one.
        const std::size_t count = fake.placed_orders().size() + 1;
        // place_order blocks until the first word, so it runs on another thread while the test
        // answers.
        auto outcome =
            std::async(std::launch::async, [&] { return client->place_order(id, stock(), limit_order(), soon(30s)); });
        ASSERT_TRUE(fake.wait_for_placed_order(5s, count));
        // A notice under a code of its own comes first: TWS's reason when the status refuses the order.
        fake.push_error(id, 10999, "Order held by a rule TWS added later");
        fake.push_order_status({.order_id = id, .status = c.status, .filled = c.filled});
        const PlaceOutcome got = outcome.get();
        EXPECT_EQ(got.kind, c.kind);
        ASSERT_EQ(got.notices.size(), 1u);
        EXPECT_EQ(got.notices[0].code, 10999);
        // A final status with nothing filled refuses; it is named in refusing_status, and the
        // earlier notice's text becomes the refusal. A part fill, such as Cancelled with 5, or any
        // other status accepts, with an empty refusing_status.
        if (c.kind == PlaceOutcome::Kind::Refused) {
            EXPECT_EQ(got.refusing_status, c.status);
            ASSERT_TRUE(got.refusal);
            EXPECT_EQ(got.refusal->message, "Order held by a rule TWS added later");
        } else {
            EXPECT_EQ(got.refusing_status, "");
        }
    }
    // An open order that arrives Inactive refuses the order as well.
    const OrderId id = client->next_order_id();
    const std::size_t count = fake.placed_orders().size() + 1;
    auto outcome = std::async(std::launch::async, [&] { return client->place_order(id, stock(), limit_order(), soon(30s)); });
    ASSERT_TRUE(fake.wait_for_placed_order(5s, count));
    // Only an open order with Inactive status. No notice comes before it, so the outcome is
    // Refused with no refusal attached.
    fake.push_open_order({.order_id = id, .status = "Inactive"});
    const PlaceOutcome got = outcome.get();
    EXPECT_EQ(got.kind, PlaceOutcome::Kind::Refused);
    EXPECT_EQ(got.refusing_status, "Inactive");
    EXPECT_FALSE(got.refusal);
}

TEST(FirstWord, WarningsAndOtherOrdersNoticesAreNoRefusal) {
    FakeTws fake;
    fake.set_order_reaction(fake_tws::OrderReaction::Silent);
    auto client = connect_to(fake);
    const OrderId id = client->next_order_id();
    auto outcome = std::async(std::launch::async, [&] { return client->place_order(id, stock(), limit_order(), soon(5s)); });
    ASSERT_TRUE(fake.wait_for_placed_order(2s));
    // A warning and an order event for this order, a refusal code under another order's id, and a
    // notice for id -1. None of them may end the wait; the PreSubmitted status then accepts.
    fake.push_error(id, 399, "Order Message: Warning: your order will not be placed at the exchange until ...");
    fake.push_error(id, 2109, "Order Event Warning: Attribute 'Outside Regular Trading Hours' is ignored");
    fake.push_error(id + 1000, 201, "Order rejected - Reason: another order");
    fake.push_error(-1, 1100, "Connectivity between IB and Trader Workstation has been lost.");
    fake.push_order_status({.order_id = id, .status = "PreSubmitted"});
    const PlaceOutcome got = outcome.get();
    EXPECT_EQ(got.kind, PlaceOutcome::Kind::Accepted);
}

TEST(FirstWord, ConnectionEndingWhileWaitingSaysTheOutcomeIsUnknown) {
    FakeTws fake;
    fake.set_order_reaction(fake_tws::OrderReaction::Silent);
    auto client = connect_to(fake);
    const OrderId id = client->next_order_id();
    auto outcome = std::async(std::launch::async, [&] { return client->place_order(id, stock(), limit_order(), soon(10s)); });
    ASSERT_TRUE(fake.wait_for_placed_order(2s));
    // Closing while place_order waits must give ConnectionLost, not NoWord, because whether the
    // order was placed is then unknown.
    fake.close_sessions();
    try {
        outcome.get();
        ADD_FAILURE();
    } catch (const TwsError& e) {
        EXPECT_EQ(e.kind(), TwsError::Kind::ConnectionLost);
        EXPECT_STREQ(e.what(), "TWS/Gateway closed the connection before the order was answered");
    }
}

TEST(FirstWord, RefusalCodes) {
    // refuses_order must say yes to each of these codes; the streamed code names any that fails.
    for (int code : {201, 203, 110, 200, 321, 322, 103, 10311}) EXPECT_TRUE(refuses_order(code)) << code;
    // Notices about an order TWS keeps, new codes among them, and the answers to a cancel.
    for (int code : {2100, 2109, 2137, 2199, 399, 404, 10349, 10999, 202, 10147, 10148, 161, 135}) {
        EXPECT_FALSE(refuses_order(code)) << code;
    }
}

}  // namespace
}  // namespace tallomir::tws
