#pragma once
// Shared pieces of the Interactive Brokers tests: short timings, a configuration pointing at the fake
// gateway, a capture of standard error, event helpers and the fake's order reports.

#include "config/config.h"
#include "eventually.h"
#include "fake_tws.h"
#include "ibkr/connect.h"
#include "ibkr/ibkr_client.h"
#include "ibkr/timings.h"
#include "util/channel.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace tallomir::ibkr_test {

using namespace std::chrono_literals;

inline IbkrTimings fast_timings() {
    IbkrTimings timings;
    timings.tws.connect = 2s;
    timings.tws.handshake = 2s;
    timings.tws.request = 1s;
    timings.poll_period = 300ms;
    timings.poll_step = 50ms;
    timings.idle_sleep = 10ms;
    timings.cancel_confirmation = 500ms;
    timings.order_first_word = 300ms;  // the fake answers at once; only a silent one waits this long
    timings.connect_answers = 3s;
    timings.symbol_lookup = 1s;
    return timings;
}

inline Config ibkr_config(std::uint16_t port, std::optional<std::string> account_id = std::nullopt,
                          bool allow_live = false, std::optional<std::int32_t> client_id = std::nullopt) {
    Config config;
    config.broker.broker_type = BrokerType::Ibkr;
    config.broker.gateway_address = "127.0.0.1:" + std::to_string(port);
    config.broker.client_id = client_id;
    config.account.id = std::move(account_id);
    config.account.allow_live = allow_live;
    return config;
}

// Sends standard error to a file while it lives; text() gives what was written so far.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        std::FILE* file = std::tmpfile();
        file_ = file;
        ::dup2(::fileno(file), STDERR_FILENO);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() const {
        std::fflush(stderr);
        std::string out;
        char buffer[4096];
        const int fd = ::fileno(file_);
        off_t offset = 0;
        ssize_t got = 0;
        while ((got = ::pread(fd, buffer, sizeof buffer, offset)) > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
            offset += got;
        }
        return out;
    }

    // Waits until `line` (a whole line) has been written.
    bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout = 3s) const {
        return test::eventually([&] { return count(line) > 0; }, timeout);
    }

    std::size_t count(const std::string& line) const {
        const std::string all = "\n" + text();
        std::size_t found = 0;
        for (auto at = all.find("\n" + line + "\n"); at != std::string::npos; at = all.find("\n" + line + "\n", at + 1)) {
            ++found;
        }
        return found;
    }

private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

// The next event of kind T, skipping events of other kinds; nothing when none comes in time or the
// channel closes.
template <typename T>
std::optional<T> next_event_of(Receiver<BrokerEvent>& events, std::chrono::milliseconds timeout = 2s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto got = events.recv_until(deadline);
        if (auto* event = std::get_if<BrokerEvent>(&got)) {
            if (auto* wanted = std::get_if<T>(event)) return std::move(*wanted);
            continue;
        }
        return std::nullopt;
    }
}

// True when the channel closes (every thread ended) in time; events still queued are dropped.
inline bool wait_closed(Receiver<BrokerEvent>& events, std::chrono::milliseconds timeout = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto got = events.recv_until(deadline);
        if (std::holds_alternative<RecvClosed>(got)) return true;
        if (std::holds_alternative<RecvTimeout>(got)) return false;
    }
}

// An open order of the fake gateway: a plain AAPL stock order, limit price `lmt`, permanent id 9000 + id.
inline fake_tws::OpenOrderSpec open_order(std::int64_t id, std::string status = "Submitted",
                                          std::string account = "DU111", std::string lmt = "50.0") {
    fake_tws::OpenOrderSpec spec;
    spec.order_id = id;
    spec.status = std::move(status);
    spec.account = std::move(account);
    spec.lmt_price = std::move(lmt);
    spec.perm_id = 9000 + id;
    return spec;
}

// A status of the order that open_order(id, ...) builds.
inline fake_tws::OrderStatusSpec order_status(std::int64_t id, std::string status, std::string filled,
                                              std::string remaining, std::string average = "0") {
    fake_tws::OrderStatusSpec spec;
    spec.order_id = id;
    spec.status = std::move(status);
    spec.filled = std::move(filled);
    spec.remaining = std::move(remaining);
    spec.avg_fill_price = std::move(average);
    spec.perm_id = 9000 + id;
    return spec;
}

// A TWS order status as the client library decodes it.
inline tws::OrderStatus tws_status(tws::OrderId id, std::string word, double filled, double remaining,
                                   double average = 0) {
    tws::OrderStatus status;
    status.order_id = id;
    status.status = std::move(word);
    status.filled = filled;
    status.remaining = remaining;
    status.avg_fill_price = average;
    return status;
}

inline IbkrClient& ibkr(const BrokerConnection& connection) {
    return dynamic_cast<IbkrClient&>(*connection.broker);
}

}  // namespace tallomir::ibkr_test
