#pragma once
// Unbounded first-in first-out channel: many senders, one receiver.
//
// The channel is closed for the receiver once every Sender is gone; a send fails once the Receiver is gone.
//
// A channel also keeps a backlog: the weight of what was sent and not yet settled by the receiver, so
// that a sender can tell how much work is still outstanding (e.g. rows not yet written).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace tallomir {

// How much one item weighs in a channel's backlog; 1 unless specialised for the item type.
template <typename T>
struct ChannelWeight {
    static std::size_t of(const T&) { return 1; }
};

namespace channel_detail {

template <typename T>
struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    std::size_t backlog = 0;
    bool receiver_alive = true;
};

}  // namespace channel_detail

struct RecvTimeout {};
struct RecvClosed {};

template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) { attach(); }
    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender other) {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone; the value is then dropped.
    bool send(T value) const {
        if (!shared_) return false;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive) return false;
            shared_->backlog += ChannelWeight<T>::of(value);
            shared_->queue.push_back(std::move(value));
        }
        shared_->ready.notify_one();
        return true;
    }

    bool receiver_alive() const {
        if (!shared_) return false;
        std::lock_guard lock(shared_->mutex);
        return shared_->receiver_alive;
    }

    // The weight sent and not yet settled by the receiver (0 once the receiver is gone).
    std::size_t backlog() const {
        if (!shared_) return 0;
        std::lock_guard lock(shared_->mutex);
        return shared_->backlog;
    }

private:
    void attach() {
        if (!shared_) return;
        std::lock_guard lock(shared_->mutex);
        ++shared_->senders;
    }
    void detach() {
        if (!shared_) return;
        {
            std::lock_guard lock(shared_->mutex);
            --shared_->senders;
        }
        shared_->ready.notify_all();
        shared_.reset();
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
public:
    using Result = std::variant<T, RecvTimeout, RecvClosed>;

    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        release();
        shared_ = std::move(other.shared_);
        return *this;
    }
    ~Receiver() { release(); }

    // A value, RecvTimeout when the deadline passes first, or RecvClosed once empty with no sender left.
    template <typename Clock, typename Duration>
    Result recv_until(std::chrono::time_point<Clock, Duration> deadline) {
        std::unique_lock lock(shared_->mutex);
        while (shared_->queue.empty()) {
            if (shared_->senders == 0) return RecvClosed{};
            if (shared_->ready.wait_until(lock, deadline) == std::cv_status::timeout && shared_->queue.empty()) {
                return shared_->senders == 0 ? Result{RecvClosed{}} : Result{RecvTimeout{}};
            }
        }
        T value = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return value;
    }

    template <typename Rep, typename Period>
    Result recv_for(std::chrono::duration<Rep, Period> timeout) {
        return recv_until(std::chrono::steady_clock::now() + timeout);
    }

    // Blocks until a value arrives or the channel closes.
    std::optional<T> recv() {
        std::unique_lock lock(shared_->mutex);
        shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        if (shared_->queue.empty()) return std::nullopt;
        T value = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return value;
    }

    // A value when one is queued, without waiting.
    std::optional<T> try_recv() {
        std::lock_guard lock(shared_->mutex);
        if (shared_->queue.empty()) return std::nullopt;
        T value = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return value;
    }

    // Takes `weight` off the backlog: work received earlier is done with (or given up).
    void settle(std::size_t weight) {
        std::lock_guard lock(shared_->mutex);
        shared_->backlog -= std::min(weight, shared_->backlog);
    }

private:
    void release() {
        if (!shared_) return;
        std::lock_guard lock(shared_->mutex);
        shared_->receiver_alive = false;
        shared_->queue.clear();
        shared_->backlog = 0;
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace tallomir
