#pragma once
// The desktop side's task runtime: command tasks run detached on an elastic worker pool; the other blocking
// work (connect, refresh, disconnect, the state forwarder) runs on a second elastic pool and is awaited
// through a JoinHandle; each shared part of the GUI state sits in a Locked<T>. A command's own broker
// operation runs on the command's worker (commands/broker_call.h).
//
// A command "awaits" a blocking task by waiting on its JoinHandle; that parks its worker thread, and the
// worker pool grows when no worker is idle (parked or running a broker call), so a slow broker call never
// stops another command.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace tallomir {

// A pool of detached threads that starts a new worker whenever a job arrives and none is idle (up to
// `max_threads`), and lets a worker end after `idle_timeout` without work. Jobs run in arrival order.
class ElasticPool {
public:
    ElasticPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout);
    ~ElasticPool();  // queued jobs still run; workers end once the queue is empty
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    // False only when no worker exists and none could be started; the job is then dropped.
    bool submit(std::function<void()> job);

    std::size_t thread_count() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// Why a blocking task gave no value: an exception escaped it ("panicked") or it never ran ("cancelled").
class JoinError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The awaitable end of a blocking task. Dropping it lets the task run on by itself.
template <typename T>
class JoinHandle {
public:
    explicit JoinHandle(std::future<T> future) : future_(std::move(future)) {}

    // Waits for the task; gives its value or throws JoinError.
    T join() {
        try {
            return future_.get();
        } catch (const std::future_error&) {
            throw JoinError("task was cancelled");
        }
    }

    // True once the task has ended (with or without a value).
    template <typename Rep, typename Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        return future_.wait_for(timeout) == std::future_status::ready;
    }

private:
    std::future<T> future_;
};

// The two pools of the process, created at their first use.
class Runtime {
public:
    struct Settings {
        std::size_t max_task_threads = 512;
        std::size_t max_blocking_threads = 512;
        std::chrono::milliseconds idle_timeout{10'000};
    };

    explicit Runtime(Settings settings);

    // Runs `task` detached on a task worker. An exception escaping it is written to standard error.
    void spawn(std::function<void()> task);

    // Runs `fn` on the blocking pool; its value (or its escaping exception, as JoinError) comes back
    // through the handle.
    template <typename F>
    auto spawn_blocking(F fn) -> JoinHandle<std::invoke_result_t<F>> {
        using T = std::invoke_result_t<F>;
        auto promise = std::make_shared<std::promise<T>>();
        JoinHandle<T> handle(promise->get_future());
        blocking_.submit([promise, fn = std::move(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    fn();
                    promise->set_value();
                } else {
                    promise->set_value(fn());
                }
            } catch (...) {
                promise->set_exception(std::make_exception_ptr(JoinError(panic_text(std::current_exception()))));
            }
        });
        return handle;
    }

    ElasticPool& task_pool() { return tasks_; }
    ElasticPool& blocking_pool() { return blocking_; }

    // "task panicked: <what>" for the exception in flight.
    static std::string panic_text(const std::exception_ptr& error);

private:
    ElasticPool tasks_;
    ElasticPool blocking_;
};

// The process-wide runtime.
Runtime& runtime();

template <typename F>
auto spawn_blocking(F fn) {
    return runtime().spawn_blocking(std::move(fn));
}

// A mutex that serves its waiters in arrival order.
class FairMutex {
public:
    void lock();
    void unlock();

    // How many threads hold or wait for the lock (lets a test know a waiter has queued).
    std::uint64_t queued() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

// Lock ranks catch a wrong nesting at the moment it happens: a part may be taken while others are held only
// when every held part has a lower, non-zero rank. Rank 0 means "always taken alone".
namespace lock_order {
void acquire(int rank, const char* name);
void release(int rank);
}  // namespace lock_order

// One lockable value. What leaves it is a copy (get, take) or whatever the caller copies out of a Guard.
template <typename T>
class Locked {
public:
    class Guard {
    public:
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        ~Guard() {
            if (owner_ == nullptr) return;
            owner_->mutex_.unlock();
            lock_order::release(owner_->rank_);
        }

    private:
        friend class Locked;
        explicit Guard(Locked* owner) : owner_(owner) {}
        Locked* owner_;
    };

    explicit Locked(T value = T{}, const char* name = "value", int rank = 0)
        : value_(std::move(value)), name_(name), rank_(rank) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // Waits for the lock (from a task or a blocking thread alike).
    Guard lock() {
        lock_order::acquire(rank_, name_);
        mutex_.lock();
        return Guard(this);
    }

    T get() {
        auto guard = lock();
        return *guard;
    }
    void set(T value) {
        auto guard = lock();
        *guard = std::move(value);
    }
    // Takes the value out, leaving T{} behind.
    T take() {
        auto guard = lock();
        return std::exchange(*guard, T{});
    }

    const char* name() const { return name_; }

private:
    T value_;
    const char* name_;
    int rank_;
    FairMutex mutex_;
};

}  // namespace tallomir
