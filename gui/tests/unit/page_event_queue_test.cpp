#include "shell/page_event_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace tallomir::shell {
namespace {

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
    queue.push({"connection-status", "1"});
    queue.push({"hotkeys-updated", "null"});
    EXPECT_FALSE(queue.next().has_value());
    queue.page_ready();
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"connection-status:1", "hotkeys-updated:null"}));
}

TEST(PageEventQueueTest, NewerWholeStateReplacesAnUndeliveredOneAndComesLast) {
    PageEventQueue queue({"state-update"});
    queue.push({"state-update", "old"});
    queue.push({"connection-status", "c"});
    queue.push({"state-update", "new"});
    queue.page_ready();
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"connection-status:c", "state-update:new"}));
}

TEST(PageEventQueueTest, BoundsOutstandingDeliveries) {
    PageEventQueue queue({}, 2);
    for (int i = 0; i < 5; ++i) queue.push({"e", std::to_string(i)});
    queue.page_ready();
    auto a = queue.next();
    auto b = queue.next();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(queue.next().has_value());
    queue.delivered(a->page_generation);
    auto c = queue.next();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->event.payload_json, "2");
}

TEST(PageEventQueueTest, ANewPageStartsOverAndLateAnswersOfTheOldOneDoNotCount) {
    PageEventQueue queue({}, 1);
    queue.push({"e", "1"});
    queue.push({"e", "2"});
    queue.page_ready();
    auto old_delivery = queue.next();
    ASSERT_TRUE(old_delivery);
    queue.page_reset();  // reload: the new page's script does not listen yet
    EXPECT_FALSE(queue.next().has_value());
    queue.page_ready();
    auto first_of_new_page = queue.next();
    ASSERT_TRUE(first_of_new_page);
    EXPECT_EQ(first_of_new_page->event.payload_json, "2");
    queue.delivered(old_delivery->page_generation);  // the old page's answer arrives late
    EXPECT_EQ(queue.in_flight(), 1u);
}

TEST(PageEventQueueTest, DropsTheOldestBeyondItsBound) {
    PageEventQueue queue({}, 4, 3);
    for (int i = 0; i < 5; ++i) queue.push({"e", std::to_string(i)});
    EXPECT_EQ(queue.dropped(), 2u);
    queue.page_ready();
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"e:2", "e:3", "e:4"}));
}

}  // namespace
}  // namespace tallomir::shell
