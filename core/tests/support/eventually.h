#pragma once
// Waiting in tests for something another thread or process makes true.

#include <algorithm>
#include <chrono>
#include <thread>

namespace tallomir::test {

// Asks `condition` until it holds or `bound` has passed; gives its last answer. The pause between asks
// starts at 1 ms, so a quick condition is seen at once, and grows to 50 ms, so a costly one (a question to
// the page, a look at the X server) does not load the machine it waits on.
template <class Condition>
bool eventually(Condition&& condition, std::chrono::steady_clock::duration bound) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::chrono::steady_clock::duration pause = 1ms;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::steady_clock::duration>(pause * 2, 50ms);
    }
    return true;
}

}  // namespace tallomir::test
