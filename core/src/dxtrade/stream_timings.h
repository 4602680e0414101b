#pragma once
// Every wait of the DXtrade connect, stream and order requests, with the real values as defaults. Tests pass short ones.

#include <chrono>

namespace tallomir {

struct DxTimings {
    std::chrono::milliseconds sync_first_phase{12000};   // first synchronisation phase, until ACCOUNTS
    std::chrono::milliseconds sync_second_phase{3000};   // after the first ACCOUNTS message
    std::chrono::milliseconds sync_read_timeout{15000};  // one read during the synchronisation
    std::chrono::milliseconds heartbeat{5000};           // reader's read time-out: a Heartbeat per silence
    std::chrono::milliseconds ping_after{4000};          // silence after which the reader pings the server
    std::chrono::milliseconds silence_limit{10000};      // silence (no pong, no frame) after which the stream is lost
    std::chrono::milliseconds keepalive_idle{10000};     // TCP keep-alive: idle time before the first probe
    std::chrono::milliseconds keepalive_interval{5000};  // TCP keep-alive: between unanswered probes (3 of them)
    std::chrono::milliseconds settle{2000};              // quiet after the account switch
    std::chrono::milliseconds connect_timeout{30000};    // resolve, TCP, TLS and opening handshake
    std::chrono::milliseconds close_timeout{2000};       // closing handshake, then the TCP connection is dropped
    std::chrono::milliseconds precheck{1000};            // an order's pre-check; the order goes out after it
    std::chrono::milliseconds order_list_refresh{5000};  // the history request after an order's lost answer
};

}  // namespace tallomir
