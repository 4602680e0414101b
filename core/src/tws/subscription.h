#pragma once
// A stream of answers of one TWS request, read item by item.
//
//   auto sub = client->positions();
//   while (auto row = sub.next(deadline)) { ... }
//   if (!sub.ended()) { /* the deadline passed */ }
//   if (sub.error()) { /* it ended by a failure: connection lost, TWS error for its request id, ... */ }
//
// A subscription gives nothing once it has ended. Releasing it (destructor, cancel()) before its end
// sends the request's cancel message to TWS (63 account summary, 64 positions, 93 P&L) and unroutes it.
// Subscriptions do not keep the connection alive: closing the client ends them all.

#include "tws/error.h"
#include "tws/types.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tallomir::tws {

namespace detail {

// The queue shared by the reader thread (producer) and one Subscription (consumer).
template <typename T>
class Stream {
public:
    // False once the stream has ended or its subscription was released; the item is then dropped.
    bool push(T item) {
        {
            std::lock_guard lock(mutex_);
            if (ended_ || released_) return false;
            items_.push_back(std::move(item));
        }
        ready_.notify_all();
        return true;
    }

    // Ends the stream; items already queued can still be read. The first end wins.
    void end(std::optional<TwsError> failure = std::nullopt) {
        {
            std::lock_guard lock(mutex_);
            if (ended_) return;
            ended_ = true;
            if (failure) failure_.emplace(failure->kind(), std::string(failure->what()), failure->code());
        }
        ready_.notify_all();
    }

    // Pushes the last item and ends the stream in one step.
    void push_and_end(T item) {
        {
            std::lock_guard lock(mutex_);
            if (ended_) return;
            if (!released_) items_.push_back(std::move(item));
            ended_ = true;
        }
        ready_.notify_all();
    }

    std::optional<T> next(Deadline deadline) {
        std::unique_lock lock(mutex_);
        ready_.wait_until(lock, deadline, [&] { return !items_.empty() || ended_; });
        return pop_locked();
    }

    std::optional<T> try_next() {
        std::lock_guard lock(mutex_);
        return pop_locked();
    }

    bool ended() const {
        std::lock_guard lock(mutex_);
        return ended_ && items_.empty();
    }
    bool ended_by_source() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    // A fresh copy: an exception's message is shared by reference count, and the copies go to other threads.
    std::optional<TwsError> failure() const {
        std::lock_guard lock(mutex_);
        if (!failure_) return std::nullopt;
        return TwsError(failure_->kind(), std::string(failure_->what()), failure_->code());
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        items_.clear();
    }
    bool released() const {
        std::lock_guard lock(mutex_);
        return released_;
    }

private:
    std::optional<T> pop_locked() {
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool ended_ = false;
    bool released_ = false;
    std::optional<TwsError> failure_;
};

}  // namespace detail

template <typename T>
class Subscription {
public:
    Subscription() = default;
    Subscription(std::shared_ptr<detail::Stream<T>> stream, RequestId request_id, std::function<void()> on_release)
        : stream_(std::move(stream)), request_id_(request_id), on_release_(std::move(on_release)) {}
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    Subscription(Subscription&& other) noexcept { swap(other); }
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            swap(other);
        }
        return *this;
    }
    ~Subscription() { cancel(); }

    // The next item, waiting until the deadline. Nothing when the deadline passed (ended() is then false)
    // or when the subscription has ended and every item was read (ended() is then true).
    std::optional<T> next(Deadline deadline) { return stream_ ? stream_->next(deadline) : std::nullopt; }
    template <typename Rep, typename Period>
    std::optional<T> next_for(std::chrono::duration<Rep, Period> timeout) {
        return next(std::chrono::steady_clock::now() + timeout);
    }
    // The next item when one is ready, without waiting; nothing otherwise (also once ended).
    std::optional<T> try_next() { return stream_ ? stream_->try_next() : std::nullopt; }

    // True once the stream has ended and every item has been read.
    bool ended() const { return !stream_ || stream_->ended(); }
    // Why the stream ended, when it ended by a failure (connection lost, TWS error for its request id).
    std::optional<TwsError> error() const { return stream_ ? stream_->failure() : std::nullopt; }
    RequestId request_id() const { return request_id_; }

    // Releases the subscription now: unroutes it and, when it has not ended, sends its cancel to TWS.
    void cancel() {
        if (!stream_) return;
        stream_->release();
        if (on_release_) on_release_();
        on_release_ = nullptr;
        stream_.reset();
    }

private:
    void swap(Subscription& other) noexcept {
        std::swap(stream_, other.stream_);
        std::swap(request_id_, other.request_id_);
        std::swap(on_release_, other.on_release_);
    }

    std::shared_ptr<detail::Stream<T>> stream_;
    RequestId request_id_ = -1;
    std::function<void()> on_release_;
};

}  // namespace tallomir::tws
