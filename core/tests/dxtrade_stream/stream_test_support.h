#pragma once
// Shared set-up of the stream tests: short timings and a fake back end with its stream side.

#include "dxtrade/stream_reader.h"
#include "dxtrade/stream_sync.h"
#include "fake_dxtrade.h"
#include "fake_stream.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace tallomir::testing {

using namespace std::chrono_literals;

inline DxTimings fast_timings() {
    DxTimings timings;
    timings.sync_first_phase = 30s;  // only a bound: ends when the fake's ACCOUNTS frame arrives
    timings.sync_second_phase = 80ms;
    timings.sync_read_timeout = 50ms;
    timings.heartbeat = 150ms;
    timings.settle = 50ms;
    timings.connect_timeout = 30s;  // only a guard: a loaded sanitizer build can take seconds over TLS
    timings.close_timeout = 500ms;
    return timings;
}

// A fake back end (TLS unless asked otherwise) with its stream side and one logged-in session.
struct FakeBackEnd {
    explicit FakeBackEnd(bool tls = true, fake::FakeAccountBook book = {}, std::string base_path = "")
        : server(options(tls, std::move(base_path))), stream(server, std::move(book)) {
        auto [name, value] = server.new_session();
        cookie = name + "=" + value;
    }

    static fake::FakeDxTradeOptions options(bool tls, std::string base_path) {
        fake::FakeDxTradeOptions options;
        options.tls = tls;
        options.base_path = std::move(base_path);
        return options;
    }

    StreamOptions stream_options(DxTimings timings = fast_timings()) const {
        StreamOptions options;
        options.trust.ca_pem = server.ca_pem();
        options.timings = timings;
        return options;
    }

    StreamConnection connect(DxTimings timings = fast_timings()) {
        return connect_stream(server.base_url(), cookie, stream_options(timings));
    }

    fake::FakeDxTrade server;
    fake::FakeStream stream;  // after the server: ends its connections first
    std::string cookie;
};

// Runs one test of this program (`filter`) as a child with `environment` set before it; gives what it wrote
// to standard output and standard error. For what is read once per process, such as the debug switch.
inline std::string run_test_child(const std::string& environment, const std::string& filter) {
    const std::string command = environment + " /proc/" + std::to_string(getpid()) + "/exe --gtest_filter=" + filter + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[65536];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
    return output;
}

// A script step that waits until the test says go (or the connection ends).
inline bool wait_for(const std::atomic<bool>& go, fake::StreamSession& session) {
    while (!go) {
        if (!session.pause(5ms)) return false;
    }
    return true;
}

// Joins a started stream's reader thread when the test ends. Declared before the stream's receiver, which is
// then released first, so the reader ends at its next heartbeat. A reader left running while the test
// program exits could lose the TLS library's state for its thread, and the leak check would see it.
class JoinReaderAtEnd {
public:
    explicit JoinReaderAtEnd(EventStream& stream) : stream_(dynamic_cast<DxTradeEventStream&>(stream)) {}
    ~JoinReaderAtEnd() { stream_.join_reader(); }
    JoinReaderAtEnd(const JoinReaderAtEnd&) = delete;
    JoinReaderAtEnd& operator=(const JoinReaderAtEnd&) = delete;

private:
    DxTradeEventStream& stream_;
};

}  // namespace tallomir::testing
