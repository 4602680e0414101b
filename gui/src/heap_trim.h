#pragma once
// Gives the allocator's free memory back to the system from a thread of its own. A snapshot of a thousand
// orders passes through several threads many times a second; glibc keeps what each of them freed in its
// arena (a connect's parse of the whole order list leaves megabytes there) and only gives back the free
// top of an arena. A trim returns the free pages inside the arenas too.
//
// A trim runs shortly after a big state has gone out (a settle time, so that a burst of them ends first)
// and otherwise once a period, so memory stays flat while quotes stream. It never runs on the GTK main
// thread: the key -> order path runs there, and a trim holds each arena's lock while it walks it.
//
// A platform tuning: its bench and when it can go are in gui/src/platform_tunings.md.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tallomir {

struct HeapTrimTimings {
    std::chrono::milliseconds settle{1000};   // after a request, how long no further request must come
    std::chrono::milliseconds period{10'000}; // the longest time between two trims
};

class HeapTrimmer {
public:
    // What a trim does; the default is malloc_trim(0). Tests count calls instead.
    using Trim = std::function<void()>;

    explicit HeapTrimmer(HeapTrimTimings timings = {}, Trim trim = {});
    ~HeapTrimmer();  // stops the thread; a trim under way ends first
    HeapTrimmer(const HeapTrimmer&) = delete;
    HeapTrimmer& operator=(const HeapTrimmer&) = delete;

    // A big state has gone out: trim once no further request has come for `settle`.
    void request();

    std::uint64_t trims() const;
    // Waits until `count` trims have run or `deadline` has passed; true when they have run.
    bool wait_for_trims(std::uint64_t count, std::chrono::steady_clock::time_point deadline) const;

private:
    void run();

    const HeapTrimTimings timings_;
    const Trim trim_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::uint64_t requests_ = 0;
    std::uint64_t trims_ = 0;
    std::thread thread_;
};

// The process's trimmer, started at the first call. Never destroyed: threads may ask while the process ends.
HeapTrimmer& heap_trimmer();

// Blocks of at least this size are mapped from the system and unmapped when freed.
inline constexpr std::size_t kMappedBlockSize = 256 * 1024;
// Free memory at the top of an arena, up to this size, stays there for the next allocations.
inline constexpr std::size_t kKeptFreeTop = 32 * 1024 * 1024;

// Sets glibc's mmap threshold to `kMappedBlockSize` and its trim threshold to `kKeptFreeTop`. By default
// glibc raises the mmap threshold to the size of every mapped block that is freed, so after the first order
// list has gone its next copies (the text sent to the page, the records, the parse) come from the arenas,
// where they leave free memory between live blocks that neither freeing nor a trim gives back. Fixing it
// also fixes the trim threshold, which glibc raised along with it: left at its default of 128 KiB, each
// broker request gave its arena's top back on the way and faulted it in again, a millisecond on the way
// from a key to the order. So the top is kept up to `kKeptFreeTop`, and the trimmer gives it back off that
// path. False when glibc refused (e.g. under a sanitizer's allocator).
bool set_allocator_thresholds();

}  // namespace tallomir
