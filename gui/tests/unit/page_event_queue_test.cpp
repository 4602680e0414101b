/*
 * Exercises the queue that carries named events to a page. Events wait until page_ready(), go out
 * through next(), and each stays outstanding until delivered() is called with the page generation
 * it was sent under. Kinds named to the constructor (here "state-update") are whole states. An
 * undelivered one is merged into the newer one, and only one is outstanding at a time. A state's
 * order list travels apart from the payload and is sent only when the page does not already keep
 * it. The helpers build those states from AppState and read a delivery back the way the page
 * would.
 */
#include "shell/page_event_queue.h"

#include "payloads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace tallomir::shell {
namespace {

// Builds an event from a name and payload text alone, with the two trailing fields false and
// empty.
PageEvent plain(std::string name, std::string payload) {
    return PageEvent{std::move(name), std::move(payload), false, std::nullopt};
}

// Acknowledges each delivery at once, so the outstanding-delivery bound never stops the loop; it
// ends at the first empty next() and returns "name:payload" in delivery order.
std::vector<std::string> drain(PageEventQueue& queue) {
    std::vector<std::string> sent;
    while (auto delivery = queue.next()) {
        sent.push_back(delivery->event.name + ":" + delivery->event.payload_json);
        queue.delivered(delivery->page_generation);
    }
    return sent;
}

TEST(PageEventQueueTest, HoldsEventsUntilThePageListens) {
    PageEventQueue queue({"state-update"});
    queue.push(plain("connection-status", "1"));
    queue.push(plain("hotkeys-updated", "null"));
    // Before page_ready() nothing is delivered, even though two events wait.
    EXPECT_FALSE(queue.next().has_value());
    queue.page_ready();
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"connection-status:1", "hotkeys-updated:null"}));
}

TEST(PageEventQueueTest, NewerWholeStateReplacesAnUndeliveredOneAndComesLast) {
    PageEventQueue queue({"state-update"});
    queue.push(plain("state-update", "old"));
    queue.push(plain("connection-status", "c"));
    // The newer state replaces the undelivered "old" one and takes a place after
    // connection-status, which was pushed before it, so the page gets c then new.
    queue.push(plain("state-update", "new"));
    queue.page_ready();
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"connection-status:c", "state-update:new"}));
}

// The state the interactive-brokers connection emits: only the order that changed, plus the account.
PageEvent ibkr_state(const std::string& account, std::vector<std::pair<std::string, std::string>> orders,
                     double equity = 0, LastOrders* last = nullptr) {
    AppState state;
    state.current_account = Account{};
    state.current_account->id = account;
    state.metrics = AccountMetrics{};
    state.metrics->equity = equity;
    std::vector<Order> list;
    for (auto& [chain, status] : orders) {
        Order order;
        order.order_chain_id = chain;
        order.status = status;
        order.instrument = "AAPL";
        // Each order gets one empty leg, so the combined lists below compare whole orders and not
        // just keys.
        order.legs = std::vector<OrderLeg>{OrderLeg{}};
        list.push_back(std::move(order));
    }
    state.replace_orders(std::move(list));
    // With last left null, the event is built without a previously written list to share.
    return state_update_event("state-update", state, last);
}

// A state as its writer makes it from one store: `orders` replaces the store's list when given.
struct StateWriter {
    AppState state;
    LastOrders last;
    double equity = 0;

    explicit StateWriter(const std::string& account) {
        state.current_account = Account{};
        state.current_account->id = account;
        state.metrics = AccountMetrics{};
    }
    PageEvent next(std::optional<std::vector<std::pair<std::string, std::string>>> orders = std::nullopt) {
        // Equity rises on every call, so even a state with unchanged orders differs from the one
        // before it.
        state.metrics->equity = ++equity;
        // Without orders the store keeps its list, which lets state_update_event take the list of
        // the previous state through last.
        if (orders) {
            std::vector<Order> list;
            for (auto& [chain, status] : *orders) {
                Order order;
                order.order_chain_id = chain;
                order.status = status;
                list.push_back(std::move(order));
            }
            state.replace_orders(std::move(list));
        }
        return state_update_event("state-update", state, &last);
    }
};

// "chain:status" per order, in list order.
std::vector<std::string> orders_of(const PageEvent& event) {
    std::vector<std::string> out;
    // whole_payload gives the payload with the order list put back at its place, so this reads the
    // state as the page would see it.
    const auto payload = nlohmann::json::parse(whole_payload(event));
    for (const auto& order : payload["state"]["orders"]) {
        out.push_back(order["orderChainId"].get<std::string>() + ":" + order["status"].get<std::string>());
    }
    return out;
}

TEST(PageEventQueueTest, CombinedStatesKeepEveryOrderWithItsLatestStatus) {
    PageEventQueue queue({"state-update"});
    queue.page_ready();
    // Order 7 goes out on its own here, so it is not part of the combination checked below.
    queue.push(ibkr_state("U1", {{"7", "WORKING"}}, 1));
    auto first = queue.next();
    ASSERT_TRUE(first);
    // While the page works on the first state, three more arrive: one order fills, another appears, and a
    // metrics change carries no order at all.
    queue.push(ibkr_state("U1", {{"8", "WORKING"}}, 2));
    queue.push(ibkr_state("U1", {{"9", "WORKING"}}, 3));
    queue.push(plain("connection-status", "c"));
    queue.push(ibkr_state("U1", {{"8", "FILLED"}}, 4));
    queue.push(ibkr_state("U1", {}, 5));
    // The combined state went behind the status emitted before its newest part.
    auto status = queue.next();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->event.name, "connection-status");
    EXPECT_FALSE(queue.next().has_value()) << "one state at a time";
    // Acknowledging the outstanding state with latest_only frees the single state slot, so the
    // combined one can go.
    queue.delivered(first->page_generation, first->latest_only);
    auto combined = queue.next();
    ASSERT_TRUE(combined);
    // Trace: 8 WORKING, then 9 WORKING, then 8 FILLED update in place, and the empty state adds no
    // order, so the result is 8:FILLED, 9:WORKING.
    EXPECT_EQ(orders_of(combined->event), (std::vector<std::string>{"8:FILLED", "9:WORKING"}));
    const auto payload = nlohmann::json::parse(whole_payload(combined->event));
    EXPECT_EQ(payload["state"]["metrics"]["equity"], 5.0) << "the rest is the newest state";
    EXPECT_EQ(queue.pending(), 0u);
    // Four pushed states became one delivery, which makes three combinations.
    EXPECT_EQ(queue.combined(), 3u);
}

TEST(PageEventQueueTest, StatesOfAnotherAccountAreNotCombined) {
    PageEventQueue queue({"state-update"});
    queue.push(ibkr_state("U1", {{"7", "FILLED"}}));
    queue.push(ibkr_state("U2", {{"3", "WORKING"}}));
    // Only the two U2 states merge; U1's state is a different account and goes on its own.
    queue.push(ibkr_state("U2", {{"4", "WORKING"}}));
    queue.page_ready();
    std::vector<std::vector<std::string>> seen;
    while (auto delivery = queue.next()) {
        seen.push_back(orders_of(delivery->event));
        queue.delivered(delivery->page_generation, delivery->latest_only);
    }
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"7:FILLED"}, {"3:WORKING", "4:WORKING"}}));
}

TEST(PageEventQueueTest, CombinedListKeepsTheOlderOrderAndDropsWhatThePageWouldNotKeep) {
    auto older = ibkr_state("U1", {{"1", "A"}, {"", "NO KEY"}, {"2", "A"}, {"3", "A"}});
    auto newer = ibkr_state("U1", {{"4", "B"}, {"2", "B"}, {"5", "B"}, {"5", "C"}});
    // Trace: 1, 2 and 3 keep the older positions, and 2 takes B. The order with an empty key is
    // dropped. 4 and 5 are appended in the newer list's order, and the second 5 wins, giving C.
    const auto combined = combine_keyed(older, newer);
    EXPECT_EQ(orders_of(combined), (std::vector<std::string>{"1:A", "2:B", "3:A", "4:B", "5:C"}));
    // The offsets it records are right for the next combination.
    const auto again = combine_keyed(combined, ibkr_state("U1", {{"1", "D"}}));
    // Updating 1 to D leaves every other order where the first combination put it.
    EXPECT_EQ(orders_of(again), (std::vector<std::string>{"1:D", "2:B", "3:A", "4:B", "5:C"}));
}

// The payload the page reads from a delivery: the list put in at its path, the one sent or the one kept.
nlohmann::json page_reads(const PageEventQueue::Delivery& delivery, const nlohmann::json& kept_list) {
    // Rebuilds the page's view of a delivery. A delivery without a keyed list is read as sent;
    // otherwise the null at state.orders is filled from the list the page keeps, or from the sent
    // body.
    auto payload = nlohmann::json::parse(delivery.event.payload_json);
    const auto& list = delivery.event.keyed_list;
    if (!list) return payload;
    EXPECT_EQ(list->path, "state.orders");
    EXPECT_TRUE(payload["state"]["orders"].is_null()) << "the payload leaves the list's place empty";
    payload["state"]["orders"] = delivery.list_kept ? kept_list : nlohmann::json::parse(list->body->text);
    return payload;
}

TEST(PageEventQueueTest, AStateListGoesToThePageOnlyWhenItIsNotTheOneThePageKeeps) {
    struct Step {
        const char* what;
        std::optional<std::vector<std::pair<std::string, std::string>>> orders;  // none: unchanged
        enum { Delivered, Failed, NewPage } end;
        const char* list;  // "sent" or "kept"
    };
    // Each step pushes one state and takes its delivery at once. It then checks whether the list
    // was sent or kept, and that the page's rebuilt payload equals the whole state.
    const std::vector<Step> steps = {
        {"first state", {{{"7", "WORKING"}}}, Step::Delivered, "sent"},
        {"same orders, other metrics", std::nullopt, Step::Delivered, "kept"},
        {"again", std::nullopt, Step::Failed, "kept"},
        {"after a failed delivery", std::nullopt, Step::Delivered, "sent"},
        {"an order changed", {{{"7", "FILLED"}}}, Step::Delivered, "sent"},
        {"the same orders as a new list", {{{"7", "FILLED"}}}, Step::Delivered, "sent"},
        {"unchanged again", std::nullopt, Step::NewPage, "kept"},
        {"a new page keeps nothing", std::nullopt, Step::Delivered, "sent"},
    };
    PageEventQueue queue({"state-update"});
    queue.page_ready();
    StateWriter writer("U1");
    nlohmann::json page_list;
    for (const auto& step : steps) {
        // Steps without orders reuse the writer's list, which is what lets the queue report
        // "kept".
        const PageEvent event = writer.next(step.orders);
        queue.push(event);
        auto delivery = queue.next();
        ASSERT_TRUE(delivery) << step.what;
        EXPECT_EQ(delivery->form(), std::string(step.list)) << step.what;
        EXPECT_EQ(page_reads(*delivery, page_list), nlohmann::json::parse(whole_payload(event))) << step.what;
        // The page's list changes only when one is sent; a kept list means the page already holds
        // it.
        if (!delivery->list_kept) page_list = nlohmann::json::parse(delivery->event.keyed_list->body->text);
        // After a failed delivery the queue no longer counts on the page holding the list, so the
        // next step sends it again.
        if (step.end == Step::Failed) queue.delivery_failed(delivery->event.name);
        // A reset and ready page starts with no list, so the following unchanged state is sent in
        // full.
        if (step.end == Step::NewPage) {
            queue.page_reset();
            queue.page_ready();
            page_list = nullptr;
        }
        queue.delivered(delivery->page_generation, delivery->latest_only);
    }

    // Broker text that looks like the protocol (the list's place, an old mark) is only data: it reaches the
    // page as it was written.
    const std::string mark("\0tallomir:list", 14);
    StateWriter other("U1");
    // A fresh writer and store have a list the queue has never sent, so it cannot count as kept.
    const PageEvent odd = other.next({{{"null", mark}}});
    queue.push(odd);
    auto delivery = queue.next();
    ASSERT_TRUE(delivery);
    EXPECT_FALSE(delivery->list_kept);
    EXPECT_EQ(page_reads(*delivery, page_list), nlohmann::json::parse(whole_payload(odd)));
    EXPECT_EQ(orders_of(odd), std::vector<std::string>{"null:" + mark});
}

// The forwarder writes each state with the orders of the one before: quotes moving past unchanged orders
// take that list as it is, without writing the orders again, and the queue knows the page keeps it.
TEST(PageEventQueueTest, AStateWithUnchangedOrdersTakesTheListOfTheOneBefore) {
    StateWriter writer("U1");
    const PageEvent first = writer.next({{{"7", "WORKING"}}});
    const PageEvent quotes_moved = writer.next();
    const PageEvent filled = writer.next({{{"7", "FILLED"}}});
    // The same body object is shared, not just equal text, and it carries the same revision.
    EXPECT_EQ(first.keyed_list->body, quotes_moved.keyed_list->body) << "not written again";
    EXPECT_EQ(first.keyed_list->revision, quotes_moved.keyed_list->revision);
    EXPECT_NE(quotes_moved.keyed_list->body, filled.keyed_list->body);
    EXPECT_NE(quotes_moved.keyed_list->revision, filled.keyed_list->revision);
    EXPECT_EQ(writer.last.body, filled.keyed_list->body);
    EXPECT_EQ(orders_of(quotes_moved), std::vector<std::string>{"7:WORKING"});
    EXPECT_EQ(orders_of(filled), std::vector<std::string>{"7:FILLED"});
    // With its list put back, the payload is the state's snapshot, byte for byte.
    EXPECT_EQ(whole_payload(filled), R"({"state":)" + serialize_app_state(writer.state) + "}");

    PageEventQueue queue({"state-update"});
    queue.page_ready();
    std::vector<std::string> forms;
    // Over first, quotes_moved and filled, only the middle state reuses the list the page was last
    // sent.
    for (const PageEvent* event : {&first, &quotes_moved, &filled}) {
        queue.push(*event);
        auto delivery = queue.next();
        ASSERT_TRUE(delivery);
        forms.push_back(delivery->form());
        EXPECT_EQ(delivery->event.keyed_list->body, event->keyed_list->body) << "delivered without a copy";
        queue.delivered(delivery->page_generation, delivery->latest_only);
    }
    EXPECT_EQ(forms, (std::vector<std::string>{"sent", "kept", "sent"}));

    // Undelivered states whose orders did not change combine into the newer one with the very same list.
    queue.push(writer.next());
    // next(false) holds the state back, so the next push merges into it while it is still
    // undelivered.
    EXPECT_FALSE(queue.next(false).has_value());
    queue.push(writer.next());
    auto combined = queue.next();
    ASSERT_TRUE(combined);
    EXPECT_EQ(combined->event.keyed_list->body, filled.keyed_list->body);
    // The merged state keeps filled's body, which the page already holds, so it is delivered as
    // kept.
    EXPECT_TRUE(combined->list_kept);
}

TEST(PageEventQueueTest, AStateThatMayNotGoYetKeepsWhatFollowsItWaiting) {
    PageEventQueue queue({"state-update"});
    queue.page_ready();
    queue.push(plain("hotkeys-updated", "null"));
    queue.push(ibkr_state("U1", {{"1", "WORKING"}}));
    queue.push(plain("connection-status", "c"));
    // With false the non-state event goes first, but the state may not, and connection-status
    // behind it must wait too, keeping push order.
    auto first = queue.next(false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->event.name, "hotkeys-updated");
    EXPECT_FALSE(queue.next(false).has_value());
    // The default next() lets the state through, and then the status follows.
    auto state = queue.next();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->event.name, "state-update");
    auto status = queue.next();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->event.name, "connection-status");
}

TEST(PageEventQueueTest, BoundsOutstandingDeliveries) {
    // The second argument caps outstanding deliveries at 2.
    PageEventQueue queue({}, 2);
    for (int i = 0; i < 5; ++i) queue.push(plain("e", std::to_string(i)));
    queue.page_ready();
    auto a = queue.next();
    auto b = queue.next();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(queue.next().has_value());
    // One acknowledgment frees one slot. The third push, payload "2", goes next.
    queue.delivered(a->page_generation);
    auto c = queue.next();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->event.payload_json, "2");
}

TEST(PageEventQueueTest, ANewPageStartsOverAndLateAnswersOfTheOldOneDoNotCount) {
    PageEventQueue queue({}, 1);
    queue.push(plain("e", "1"));
    queue.push(plain("e", "2"));
    queue.page_ready();
    auto old_delivery = queue.next();
    ASSERT_TRUE(old_delivery);
    // The event outstanding on the old page is not sent again. The new page starts at the next
    // waiting one, "2".
    queue.page_reset();  // reload: the new page's script does not listen yet
    EXPECT_FALSE(queue.next().has_value());
    queue.page_ready();
    auto first_of_new_page = queue.next();
    ASSERT_TRUE(first_of_new_page);
    EXPECT_EQ(first_of_new_page->event.payload_json, "2");
    // An acknowledgment carrying the old page's generation is ignored, so the new page's delivery
    // stays outstanding.
    queue.delivered(old_delivery->page_generation);  // the old page's answer arrives late
    EXPECT_EQ(queue.in_flight(), 1u);
}

TEST(PageEventQueueTest, DropsTheOldestBeyondItsBound) {
    // The third argument caps waiting events at 3. Five pushes drop the two oldest, 0 and 1.
    PageEventQueue queue({}, 4, 3);
    for (int i = 0; i < 5; ++i) queue.push(plain("e", std::to_string(i)));
    EXPECT_EQ(queue.dropped(), 2u);
    queue.page_ready();
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"e:2", "e:3", "e:4"}));
}

}  // namespace
}  // namespace tallomir::shell
