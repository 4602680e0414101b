#include "heap_trim.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include <atomic>
#include <future>
#include <thread>

namespace tallomir {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLong = 1h;  // a time no test waits out
constexpr auto kGenerous = 60s;

struct TrimCase {
    const char* name;
    HeapTrimTimings timings;
    bool one_request;       // a single request at the start
    bool endless_requests;  // requests that never settle, until the trims have been seen
    std::uint64_t trims;    // the trims that must come
};

TEST(HeapTrimTest, TrimsAfterARequestSettlesAndOncePerPeriod) {
    const TrimCase cases[] = {
        {"a request is followed by a trim once it settles", {20ms, kLong}, true, false, 1},
        {"without requests the period alone trims", {kLong, 20ms}, false, false, 3},
        {"requests that never settle are trimmed after once per period", {kLong, 20ms}, false, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> calls{0};
        HeapTrimmer trimmer(c.timings, [&] { ++calls; });
        if (c.one_request) trimmer.request();
        std::atomic<bool> done{false};
        std::thread requester;
        if (c.endless_requests) {
            requester = std::thread([&] {
                while (!done) {
                    trimmer.request();
                    std::this_thread::sleep_for(1ms);
                }
            });
        }
        EXPECT_TRUE(trimmer.wait_for_trims(c.trims, Clock::now() + kGenerous));
        done = true;
        if (requester.joinable()) requester.join();
        EXPECT_GE(calls.load(), static_cast<int>(c.trims));
    }
}

TEST(HeapTrimTest, StoppingWaitsForATrimUnderWay) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> finished{false};
    auto trimmer = std::make_unique<HeapTrimmer>(HeapTrimTimings{1ms, kLong}, [&] {
        entered.set_value();
        released.wait();
        finished = true;
    });
    trimmer->request();
    entered.get_future().wait();
    auto stopped = std::async(std::launch::async, [&] { trimmer.reset(); });
    release.set_value();
    stopped.wait();
    EXPECT_TRUE(finished);
}

TEST(HeapTrimTest, TheRealTrimRuns) {
    HeapTrimmer trimmer({1ms, kLong});
    trimmer.request();
    EXPECT_TRUE(trimmer.wait_for_trims(1, Clock::now() + kGenerous));
}

// Called through a volatile pointer, so that the compiler keeps every allocation the test makes.
void* (*volatile allocate)(std::size_t) = std::malloc;

// Whether a fresh block of `size` bytes is mapped from the system rather than cut from an arena.
bool maps_a_block_of(std::size_t size) {
    const auto before = mallinfo2().hblks;
    void* block = allocate(size);
    std::memset(block, 1, size);
    const bool mapped = mallinfo2().hblks > before;
    std::free(block);
    return mapped;
}

// glibc maps a block above 32 MiB whatever its threshold; a sanitizer's allocator shows no mapped blocks.
bool glibc_allocates() { return maps_a_block_of(64 * 1024 * 1024); }

TEST(HeapTrimTest, AFreedLargeBlockLeavesTheNextOnesMapped) {
    if (!glibc_allocates()) GTEST_SKIP() << "not glibc's allocator";
    ASSERT_TRUE(set_allocator_thresholds());
    // Unfixed, glibc would take this block's size as its threshold once it is freed.
    void* list = allocate(8 * 1024 * 1024);
    std::memset(list, 1, 8 * 1024 * 1024);
    std::free(list);
    EXPECT_TRUE(maps_a_block_of(kMappedBlockSize));
    EXPECT_TRUE(maps_a_block_of(1024 * 1024));
    EXPECT_FALSE(maps_a_block_of(kMappedBlockSize / 2));
}

TEST(HeapTrimTest, FreeingABlockKeepsTheArenasTopForTheNextOne) {
    if (!glibc_allocates()) GTEST_SKIP() << "not glibc's allocator";
    ASSERT_TRUE(set_allocator_thresholds());
    // As a request's buffers do: cut from the top of the arena, then freed.
    const std::size_t size = kMappedBlockSize - 4096;
    void* block = allocate(size);
    std::memset(block, 1, size);
    std::free(block);
    EXPECT_GE(mallinfo2().keepcost, size);
}

}  // namespace
}  // namespace tallomir
