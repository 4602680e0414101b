/*
 * Tests the task runtime and the locks the GUI state uses. spawn_blocking hands back a handle
 * whose join() returns the task's value or throws JoinError. Dropping the handle leaves the task
 * running. A pool adds workers while all are blocked, and idle workers end after idle_timeout.
 * FairMutex admits waiters in arrival order. GuiState's locked parts reject nestings outside the
 * allowed order and start empty.
 */
#include "eventually.h"
#include "gui_state.h"
#include "runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace tallomir {
namespace {

using namespace std::chrono_literals;
using test::eventually;

TEST(RuntimeTest, BlockingTaskGivesItsValueOrAJoinError) {
    EXPECT_EQ(spawn_blocking([] { return 42; }).join(), 42);

    // A thrown exception surfaces from join() as JoinError, with its message behind the prefix
    // "task panicked: ".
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
    EXPECT_TRUE(eventually([&] { return ran.load(); }, 30s));
}

TEST(RuntimeTest, PoolGrowsWhileEveryWorkerIsBlocked) {
    // Limits high enough that eight blocked tasks do not exhaust the pool.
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
    EXPECT_TRUE(eventually([&] { return running == 8; }, 30s)) << running << " running";
    release.count_down();
    EXPECT_TRUE(eventually([&] { return finished == 8; }, 30s)) << finished << " finished";
}

TEST(RuntimeTest, IdleWorkersEnd) {
    Runtime local({.max_task_threads = 4, .max_blocking_threads = 4, .idle_timeout = 20ms});
    // After the only task ends, its worker waits idle for 20ms and then exits, bringing the
    // blocking pool to zero threads.
    local.spawn_blocking([] {}).join();
    EXPECT_TRUE(eventually([&] { return local.blocking_pool().thread_count() == 0; }, 30s))
        << local.blocking_pool().thread_count() << " workers left";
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
        if (!eventually([&] { return mutex.queued() >= static_cast<std::uint64_t>(i) + 2; }, 30s)) {
            ADD_FAILURE() << "waiter " << i << " never queued";
            break;
        }
    }
    mutex.unlock();
    for (auto& t : waiters) t.join();
    // Released in the order they queued, so the vector needs no lock of its own.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(LockedTest, GuiStateAllowsOnlySnapshotThenOrderLogNesting) {
    GuiState gui(std::nullopt, nullptr);
    {
        auto state = gui.state.lock();
        // Taking order_log_tx while holding state is the allowed nesting.
        EXPECT_NO_THROW(gui.order_log_tx.lock());
    }
    {
        auto sender = gui.order_log_tx.lock();
        // The reverse nesting throws logic_error instead of risking a deadlock.
        EXPECT_THROW(gui.state.lock(), std::logic_error);
    }
    {
        auto broker = gui.broker.lock();
        // Holding broker, both config and a second broker lock are refused.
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
    // A new GuiState has no snapshot, is not connected, has no stop request and no order log
    // sender. The given config is stored as is, and the broker stays null as passed.
    EXPECT_FALSE(gui.state.get().has_value());
    EXPECT_FALSE(gui.connected.get());
    EXPECT_FALSE(gui.stop_requested.get());
    EXPECT_EQ(gui.config.get(), config);
    EXPECT_EQ(gui.broker.get(), nullptr);
    EXPECT_FALSE(gui.order_log_tx.get().has_value());
}

}  // namespace
}  // namespace tallomir
