#pragma once
// Shared helpers of the TWS client tests: short timings and a client connected to a fake gateway.

#include "fake_tws.h"
#include "tws/client.h"

#include <chrono>
#include <memory>

namespace tallomir::tws::testing {

using namespace std::chrono_literals;

inline Timings short_timings() {
    Timings t;
    t.connect = 2s;
    t.handshake = 2s;
    t.request = 2s;
    return t;
}

inline Deadline soon(std::chrono::milliseconds d = 2s) { return std::chrono::steady_clock::now() + d; }

inline std::shared_ptr<Client> connect_to(const fake_tws::FakeTws& fake, std::int32_t client_id = 7,
                                          Timings timings = short_timings()) {
    return Client::connect("127.0.0.1", fake.port(), client_id, timings);
}

// The next order update of kind T, passing over the others (farm notices arrive after connect, for one).
template <typename T>
std::optional<T> next_of(Subscription<OrderUpdate>& updates, Deadline deadline = soon()) {
    while (auto item = updates.next(deadline)) {
        if (auto* wanted = std::get_if<T>(&*item)) return *wanted;
    }
    return std::nullopt;
}

}  // namespace tallomir::tws::testing
