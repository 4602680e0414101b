#include "shell/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace tallomir::shell {
namespace {

// Work posted from other threads, also before the loop runs, runs on the loop's thread in posting order.
TEST(MainThreadTest, PostedWorkRunsOnTheLoopThreadInOrder) {
    const auto loop_thread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<int> order;
    bool all_on_loop_thread = true;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            post_to_main([&, i] {
                std::lock_guard lock(mutex);
                order.push_back(i);
                all_on_loop_thread = all_on_loop_thread && std::this_thread::get_id() == loop_thread;
            });
        }
        post_to_main([loop] { g_main_loop_quit(loop); });
    });
    poster.join();  // everything is posted before the loop starts
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(order.empty()) << "ran on the posting thread";
    }
    g_main_loop_run(loop);
    g_main_loop_unref(loop);

    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(all_on_loop_thread);
}

}  // namespace
}  // namespace tallomir::shell
