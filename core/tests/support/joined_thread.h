#pragma once
// A test's helper thread that is joined on every way out of the test. A failed ASSERT returns from the
// test at once; a std::thread still joinable when it is destroyed would end the whole test process, and
// the failure would read as a crash of every test after it.

#include <functional>
#include <thread>
#include <utility>

namespace tallomir::test {

class JoinedThread {
public:
    // Runs `body` on a thread of its own. `stop_early` makes `body` return (sends its stop message, sets its
    // flag); it runs only when the scope ends with the thread not yet joined, before that join.
    template <class Body>
    JoinedThread(Body&& body, std::function<void()> stop_early)
        : stop_early_(std::move(stop_early)), thread_(std::forward<Body>(body)) {}
    JoinedThread(const JoinedThread&) = delete;
    JoinedThread& operator=(const JoinedThread&) = delete;
    ~JoinedThread() {
        if (!thread_.joinable()) return;
        stop_early_();
        thread_.join();
    }

    // Waits for `body` to return by itself.
    void join() { thread_.join(); }

private:
    std::function<void()> stop_early_;
    std::thread thread_;
};

}  // namespace tallomir::test
