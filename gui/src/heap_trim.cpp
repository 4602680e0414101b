/*
 * Returns free allocator memory to the system from a background thread. Once a request has come,
 * the thread trims after `settle` has passed with no further request. In any case it trims no
 * later than `period` after the last trim. request only bumps a counter under the mutex and wakes
 * the thread. Each trim increments trims_ and wakes waiters, which is what wait_for_trims relies
 * on. The destructor sets stopping_ and joins the thread.
 */
#include "heap_trim.h"

#include "debug.h"
#include "diag.h"

#include <malloc.h>

#include <algorithm>

namespace tallomir {

namespace {

void trim_allocator() {
    const auto start = std::chrono::steady_clock::now();
    // A pad of zero keeps no extra free memory at the top of the main heap.
    malloc_trim(0);
    if (debug_enabled()) {
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        diag_line("[memory] allocator trimmed in {:.2f} ms", took.count());
    }
}

}  // namespace

HeapTrimmer::HeapTrimmer(HeapTrimTimings timings, Trim trim)
    : timings_(timings), trim_(trim ? std::move(trim) : Trim(trim_allocator)) {
    // Members are all initialized before the thread starts, so run sees the timings and the trim
    // function.
    thread_ = std::thread([this] { run(); });
}

HeapTrimmer::~HeapTrimmer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void HeapTrimmer::request() {
    {
        std::lock_guard lock(mutex_);
        ++requests_;
    }
    changed_.notify_all();
}

std::uint64_t HeapTrimmer::trims() const {
    std::lock_guard lock(mutex_);
    return trims_;
}

bool HeapTrimmer::wait_for_trims(std::uint64_t count, std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return trims_ >= count; });
}

void HeapTrimmer::run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    Clock::time_point last_trim = Clock::now();
    std::uint64_t seen = 0;  // a request made before this thread first looked counts too
    bool requested = false;
    Clock::time_point last_request{};
    while (!stopping_) {
        Clock::time_point due = last_trim + timings_.period;
        // Example with settle 1 s and period 10 s: a trim at 0 s and a request at 3 s make the
        // trim due at min(10, 4) = 4 s. Another request at 3.5 s moves it to 4.5 s. A steady
        // stream of requests can delay a trim only until the period runs out.
        if (requested) due = std::min(due, last_request + timings_.settle);
        // Wakes early on a stop or a new request and then recomputes the due time. Timing out
        // means the due time has passed, and only then does a trim run.
        if (changed_.wait_until(lock, due, [&] { return stopping_ || requests_ != seen; })) {
            if (requests_ != seen) {
                seen = requests_;
                requested = true;
                last_request = Clock::now();
            }
            continue;
        }
        requested = false;
        // The lock is dropped during the trim so that request and trims do not block while
        // malloc_trim walks the arenas.
        lock.unlock();
        trim_();
        lock.lock();
        ++trims_;
        last_trim = Clock::now();
        // Wakes wait_for_trims callers, which share this condition variable with the trimming
        // thread.
        changed_.notify_all();
    }
}

bool set_allocator_thresholds() {
    // mallopt returns 1 on success. The && skips the trim threshold when the mmap threshold was
    // refused.
    return mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlockSize)) == 1 &&
           mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeTop)) == 1;
}

HeapTrimmer& heap_trimmer() {
    // Allocated and never deleted, so threads still calling during process exit find it alive.
    // Static initialization runs once, even with concurrent first callers.
    static auto* trimmer = new HeapTrimmer();
    return *trimmer;
}

}  // namespace tallomir
