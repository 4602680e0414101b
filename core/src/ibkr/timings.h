#pragma once
// Every wait of the Interactive Brokers broker, with the real values as defaults. Tests pass short ones.

#include "tws/client.h"

#include <chrono>

namespace tallomir {

struct IbkrTimings {
    // The TWS client's own waits: TCP connect, handshake, and the deadline of every request and answer.
    tws::Timings tws;
    // The position poller sends the positions once a period, sleeping in steps so a stop is seen quickly;
    // an ask out of turn (follow_ups.h) wakes it at once.
    std::chrono::milliseconds poll_period{std::chrono::seconds(10)};
    std::chrono::milliseconds poll_step{std::chrono::seconds(1)};
    // Sleep of the order-update and P&L threads when nothing is ready.
    std::chrono::milliseconds idle_sleep{std::chrono::milliseconds(100)};
    // How long a cancel waits for TWS to confirm it.
    std::chrono::milliseconds cancel_confirmation{std::chrono::seconds(10)};
    // How long place_order waits for TWS's status or refusal of the order before it says that TWS has
    // not confirmed it yet; the outcome still arrives on the order updates.
    std::chrono::milliseconds order_first_word{std::chrono::seconds(2)};
    // Connect: the managed accounts, positions, open orders and account summary all within this one
    // wait; whatever has not arrived by then is left out, and nothing at all fails the connect.
    std::chrono::milliseconds connect_answers{std::chrono::seconds(15)};
    // Symbol search and contract details: TWS may never answer a pattern it does not know.
    std::chrono::milliseconds symbol_lookup{std::chrono::seconds(4)};
};

}  // namespace tallomir
