#include "gui_state.h"
#include "runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace tallomir {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeTest, BlockingTaskGivesItsValueOrAJoinError) {
    EXPECT_EQ(spawn_blocking([] { return 42; }).join(), 42);

    auto failing = spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    try {
        failing.join();
        FAIL() << "no JoinError";
    } catch (const JoinError& error) {
        EXPECT_STREQ(error.what(), "task panicked: boom");
    }
    // The pool is still usable after a task has thrown.
    EXPECT_EQ(spawn_blocking([] { return std::string("next"); }).join(), "next");
}

TEST(RuntimeTest, DroppedHandleLetsTheTaskRunOn) {
    std::atomic<bool> ran{false};
    std::latch go(1);
    { auto dropped = spawn_blocking([&] { go.wait(); ran = true; }); }
    go.count_down();
    for (int i = 0; i < 200 && !ran; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(ran);
}

TEST(RuntimeTest, PoolGrowsWhileEveryWorkerIsBlocked) {
    Runtime local({.max_task_threads = 64, .max_blocking_threads = 64, .idle_timeout = 200ms});
    std::latch release(1);
    std::atomic<int> running{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 8; ++i) {
        local.spawn([&] {
            ++running;
            release.wait();
            ++finished;
        });
    }
    // Eight tasks can only all be running at once when the pool started a worker for each.
    for (int i = 0; i < 400 && running < 8; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(running, 8);
    release.count_down();
    for (int i = 0; i < 400 && finished < 8; ++i) std::this_thread::sleep_for(5ms);
}

TEST(RuntimeTest, IdleWorkersEnd) {
    Runtime local({.max_task_threads = 4, .max_blocking_threads = 4, .idle_timeout = 20ms});
    local.spawn_blocking([] {}).join();
    for (int i = 0; i < 100 && local.blocking_pool().thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(local.blocking_pool().thread_count(), 0u);
}

TEST(LockedTest, FairMutexServesWaitersInArrivalOrder) {
    FairMutex mutex;
    std::vector<int> order;
    mutex.lock();
    std::vector<std::thread> waiters;
    for (int i = 0; i < 5; ++i) {
        waiters.emplace_back([&, i] {
            mutex.lock();
            order.push_back(i);
            mutex.unlock();
        });
        // Waiter i must have queued before waiter i + 1 starts.
        while (mutex.queued() < static_cast<std::uint64_t>(i) + 2) std::this_thread::sleep_for(1ms);
    }
    mutex.unlock();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(LockedTest, GuiStateAllowsOnlySnapshotThenOrderLogNesting) {
    GuiState gui(std::nullopt, nullptr);
    {
        auto state = gui.state.lock();
        EXPECT_NO_THROW(gui.order_log_tx.lock());
    }
    {
        auto sender = gui.order_log_tx.lock();
        EXPECT_THROW(gui.state.lock(), std::logic_error);
    }
    {
        auto broker = gui.broker.lock();
        EXPECT_THROW(gui.config.lock(), std::logic_error);
        EXPECT_THROW(gui.broker.lock(), std::logic_error);  // the same part twice would deadlock
    }
    // Nothing stays recorded after the guards are gone.
    EXPECT_NO_THROW(gui.config.lock());
    EXPECT_NO_THROW(gui.state.lock());
}

TEST(LockedTest, StartsDisconnectedWithTheGivenConfig) {
    Config config;
    config.broker.base_url = "https://example.invalid";
    GuiState gui(config, nullptr);
    EXPECT_FALSE(gui.state.get().has_value());
    EXPECT_FALSE(gui.connected.get());
    EXPECT_FALSE(gui.stop_requested.get());
    EXPECT_EQ(gui.config.get(), config);
    EXPECT_EQ(gui.broker.get(), nullptr);
    EXPECT_FALSE(gui.order_log_tx.get().has_value());
}

}  // namespace
}  // namespace tallomir
