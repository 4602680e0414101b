#pragma once
// Every wait of the Interactive Brokers broker, with the real values as defaults. Tests pass short ones.

#include "tws/client.h"

#include <chrono>

namespace tallomir {

struct IbkrTimings {
    // The TWS client's own waits: TCP connect, handshake, and the deadline of every request and answer.
    tws::Timings tws;
    // The position poller sends the positions once a period, sleeping in steps so a stop is seen quickly.
    std::chrono::milliseconds poll_period{std::chrono::seconds(10)};
    std::chrono::milliseconds poll_step{std::chrono::seconds(1)};
    // Sleep of the order-update and P&L threads when nothing is ready.
    std::chrono::milliseconds idle_sleep{std::chrono::milliseconds(100)};
    // How long a cancel waits for TWS to confirm it.
    std::chrono::milliseconds cancel_confirmation{std::chrono::seconds(10)};
};

}  // namespace tallomir
