#include "shell/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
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

// Posts racing the loop as it drains - from several threads at once and from work that is running - all
// run, each thread's in its order: no wake-up is lost between a drain finding the queue empty and a post.
TEST(MainThreadTest, WorkPostedWhileTheLoopDrainsAllRuns) {
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::vector<std::vector<int>> seen(kThreads);
    int nested = 0;
    int done = 0;
    // A failing wait ends the loop instead of hanging the suite; the counts below then show what was lost.
    const guint deadline = g_timeout_add_seconds(120, [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    }, loop);
    const auto finish_one = [&] {
        if (++done == kThreads * kEach + kEach) g_main_loop_quit(loop);
    };
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                post_to_main([&, t, i] {
                    seen[static_cast<std::size_t>(t)].push_back(i);
                    finish_one();
                    if (t == 0) post_to_main([&] { ++nested, finish_one(); });
                });
            }
        });
    }
    g_main_loop_run(loop);
    for (auto& poster : posters) poster.join();
    g_source_remove(deadline);
    g_main_loop_unref(loop);

    EXPECT_EQ(done, kThreads * kEach + kEach);
    EXPECT_EQ(nested, kEach);
    for (int t = 0; t < kThreads; ++t) {
        const auto& got = seen[static_cast<std::size_t>(t)];
        ASSERT_EQ(got.size(), static_cast<std::size_t>(kEach)) << "thread " << t;
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i) << "thread " << t;
    }
}

// Work that throws says so on standard error, as a failed job of the runtime does, and the work after it runs.
TEST(MainThreadTest, AnExceptionEscapingPostedWorkIsReportedAndTheQueueGoesOn) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    bool after_ran = false;
    ::testing::internal::CaptureStderr();
    post_to_main([] { throw std::runtime_error("no page to deliver to"); });
    post_to_main([] { throw 42; });
    post_to_main([&] {
        after_ran = true;
        g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    g_main_loop_unref(loop);

    EXPECT_TRUE(after_ran);
    EXPECT_EQ(errors,
              "[shell] work on the main thread failed: no page to deliver to\n"
              "[shell] work on the main thread failed: unknown exception\n");
}

}  // namespace
}  // namespace tallomir::shell
