/*
 * Implements the elastic thread pools, the process runtime, the ticket mutex and the per-thread
 * lock-rank check. Jobs go into a Shared queue guarded by one mutex. submit starts a detached
 * worker only when the queued jobs outnumber the idle workers and the cap allows it. Each worker
 * takes jobs in order and waits as idle until work arrives or its idle timeout passes. Shared is
 * owned jointly by the pool and every worker, so it outlives the ElasticPool. FairMutex hands out
 * the lock by ticket, and lock_order keeps a thread_local list of held ranks that Locked<T> pushes
 * before locking and pops after unlocking.
 */
#include "runtime.h"

#include "diag.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace tallomir {

// `threads` counts workers started and not yet ended, including one whose thread is still being
// created; `idle` counts those inside wait_for.
struct ElasticPool::Shared {
    std::string name;
    std::size_t max_threads;
    std::chrono::milliseconds idle_timeout;

    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool closing = false;
};

namespace {

void worker_loop(const std::shared_ptr<ElasticPool::Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (shared->queue.empty()) {
            // `closing` ends a worker only once the queue is empty, so jobs queued before the
            // pool's destruction still run.
            if (shared->closing) break;
            ++shared->idle;
            // False only when the timeout passed with no job and no closing; the worker then ends.
            // On a wake, the loop checks the queue again.
            const bool woken = shared->work.wait_for(lock, shared->idle_timeout,
                                                     [&] { return !shared->queue.empty() || shared->closing; });
            --shared->idle;
            if (!woken) break;
            continue;
        }
        auto job = std::move(shared->queue.front());
        shared->queue.pop_front();
        // The job runs unlocked, so submit and the other workers are not held up by it.
        lock.unlock();
        try {
            job();
        } catch (...) {
            // Jobs catch their own errors; one that escapes must not end the process.
            diag_line("[runtime] {} job failed: {}", shared->name, Runtime::panic_text(std::current_exception()));
        }
        job = nullptr;  // release what the job captured before waiting for the next one
        lock.lock();
    }
    // Done under the lock, so submit's cap check sees the worker gone.
    --shared->threads;
}

}  // namespace

ElasticPool::ElasticPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : shared_(std::make_shared<Shared>()) {
    shared_->name = std::move(name);
    // A cap of 0 becomes 1, so a pool can always start at least one worker.
    shared_->max_threads = std::max<std::size_t>(1, max_threads);
    shared_->idle_timeout = idle_timeout;
}

// Nothing is joined: the detached workers keep Shared alive, and notify_all wakes the idle ones so
// they see `closing`.
ElasticPool::~ElasticPool() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closing = true;
    }
    shared_->work.notify_all();
}

bool ElasticPool::submit(std::function<void()> job) {
    std::unique_lock lock(shared_->mutex);
    shared_->queue.push_back(std::move(job));
    // Every queued job beyond the idle workers needs a thread of its own.
    if (shared_->idle >= shared_->queue.size() || shared_->threads >= shared_->max_threads) {
        lock.unlock();
        shared_->work.notify_one();
        return true;
    }
    // Counted before the thread exists, so concurrent submits do not start more than the cap.
    ++shared_->threads;
    lock.unlock();
    try {
        std::thread([shared = shared_] { worker_loop(shared); }).detach();
    } catch (const std::system_error& error) {
        std::lock_guard relock(shared_->mutex);
        --shared_->threads;
        // If other workers exist, one of them will take the job, so it stays queued.
        if (shared_->threads == 0) {
            // Nobody would ever run it.
            shared_->queue.pop_back();
            diag_line("[runtime] {}: cannot start a worker: {}", shared_->name, error.what());
            return false;
        }
    }
    return true;
}

std::size_t ElasticPool::thread_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->threads;
}

// Both pools share the idle timeout and differ only in their caps.
Runtime::Runtime(Settings settings)
    : tasks_("task", settings.max_task_threads, settings.idle_timeout),
      blocking_("blocking", settings.max_blocking_threads, settings.idle_timeout) {}

void Runtime::spawn(std::function<void()> task) {
    // The task's own catch logs it as a command task, so the pool's generic catch never sees its
    // exceptions.
    tasks_.submit([task = std::move(task)] {
        try {
            task();
        } catch (...) {
            diag_line("[runtime] command task failed: {}", panic_text(std::current_exception()));
        }
    });
}

std::string Runtime::panic_text(const std::exception_ptr& error) {
    try {
        // Rethrown only so the exception's type can be inspected.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string("task panicked: ") + e.what();
    } catch (...) {
        return "task panicked";
    }
}

Runtime& runtime() {
    // Never destroyed: detached workers may still run while the process ends.
    static Runtime* instance = new Runtime(Runtime::Settings{});
    return *instance;
}

void FairMutex::lock() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    // Tickets are served in strict increasing order, so waiters get the lock in the order they
    // called lock().
    turn_.wait(lock, [&] { return serving_ == ticket; });
}

void FairMutex::unlock() {
    {
        std::lock_guard lock(mutex_);
        ++serving_;
    }
    // notify_all, because each waiter waits for its own ticket and only one of them can match.
    turn_.notify_all();
}

std::uint64_t FairMutex::queued() const {
    std::lock_guard lock(mutex_);
    // Example: next_ticket_ 5 and serving_ 3 give 2, the holder and one waiter.
    return next_ticket_ - serving_;
}

namespace lock_order {

namespace {
struct Held {
    int rank;
    const char* name;
};
thread_local std::vector<Held> held;
}  // namespace

// Example: while rank 2 is held, rank 3 is allowed and rank 2 throws. Locked::lock calls this
// before taking the mutex, so a throw leaves nothing locked.
void acquire(int rank, const char* name) {
    for (const Held& h : held) {
        if (rank == 0 || h.rank == 0 || h.rank >= rank) {
            throw std::logic_error(std::string("lock order: `") + name + "` taken while `" + h.name + "` is held");
        }
    }
    held.push_back({rank, name});
}

void release(int rank) {
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (it->rank == rank) {
            // Removes the newest entry of that rank; std::next(it).base() is the forward iterator
            // to that element. An unknown rank is ignored.
            held.erase(std::next(it).base());
            return;
        }
    }
}

}  // namespace lock_order

}  // namespace tallomir
