// How fast DXtrade stream frames become account state, and what a whole snapshot costs to write.
//
//   stream_apply --benchmark_counters_tabular=true
//
// BM_FramesToState: frames → messages → broker events → AppState::apply_event, for a mix like a busy
// session (mostly quotes and trades, some order and position updates). Reports messages per second.
// BM_SerializeSnapshot: serialize_app_state for 10, 100 and 1,000 full-shape orders (every field, a leg). Reports microseconds per snapshot.

#include "full_orders.h"

#include "dxtrade/stream_events.h"
#include "dxtrade/stream_frame.h"
#include "fake_stream.h"
#include "model/app_state.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tallomir {
namespace {

using nlohmann::json;

// Matches the id in account_entry, so the ORDERS and POSITIONS envelopes name the account that the
// ACCOUNTS message lists.
const char* const kAccount = "default:D1";
using bench::full_shape_order;
using bench::kSymbols;

json account_entry() {
    return {{"id", kAccount}, {"accountCode", "D1"}, {"paperMoney", true}, {"cashType", "MARGIN"},
            {"tradeAssetTypes", json::array({"EQUITY"})}, {"currency", "USD"}};
}

// The uid and positionCode depend only on the symbol, so positions for one symbol share those keys
// while quantity and time change with n.
json position_json(int n, const char* symbol) {
    return {{"uid", std::string("p-") + symbol}, {"accountId", kAccount},
            {"positionKey", {{"instrumentId", 3000 + n % 8}, {"positionCode", std::string("P-") + symbol}}},
            {"quantity", 100.0 + n}, {"costBasis", 187.5}, {"cost", 18750.0}, {"time", 1765700000000 + n},
            {"symbol", symbol}};
}

// 100 frames of 10 messages: 70 % quotes, 20 % trades, 5 % orders, 5 % positions.
std::vector<std::string> session_frames() {
    std::vector<std::string> frames;
    // The first frame carries only the account list, ahead of any order or position message for
    // that account.
    frames.push_back(fake::stream_frame({fake::stream_envelope(
        "ACCOUNTS", nullptr, {{"currentAccount", account_entry()}, {"availableAccounts", json::array({account_entry()})}})}));
    for (int f = 0; f < 100; ++f) {
        std::vector<std::string> messages;
        for (int m = 0; m < 10; ++m) {
            // n runs 0..999 over the session and drives symbols, prices and timestamps, so
            // consecutive quotes and trades differ.
            const int n = f * 10 + m;
            const char* symbol = kSymbols[n % 8];
            // m 0..6 gives quotes and 7..8 gives trades. m 9 gives an order in even frames and a
            // position in odd ones, hence the 70/20/5/5 mix.
            if (m < 7) {
                messages.push_back(fake::stream_envelope(
                    "QUOTE", nullptr,
                    json::array({{{"symbol", symbol}, {"bid", 100.0 + n * 0.01}, {"ask", 100.02 + n * 0.01},
                                  {"timestamp", 1765700000000 + n}}})));
            } else if (m < 9) {
                messages.push_back(fake::stream_envelope(
                    "TRADE", nullptr,
                    json::array({{{"symbol", symbol}, {"price", 100.01 + n * 0.01}, {"timestamp", 1765700000000 + n}}})));
            } else if (f % 2 == 0) {
                // Here n = 10f + 9 with f even, so n % 50 takes only 9, 29, 49, 19 and 39. Five
                // order ids therefore recur, each time with a higher version.
                messages.push_back(fake::stream_envelope("ORDERS", kAccount, json::array({full_shape_order(kAccount, 9000 + n % 50, n)})));
            } else {
                messages.push_back(fake::stream_envelope("POSITIONS", kAccount, json::array({position_json(n, symbol)})));
            }
        }
        frames.push_back(fake::stream_frame(messages));
    }
    return frames;
}

void BM_FramesToState(benchmark::State& state) {
    // The frames are built once, outside the timed loop, so only parsing, conversion and applying
    // are measured.
    const std::vector<std::string> frames = session_frames();
    std::int64_t messages = 0;
    for (auto _ : state) {
        // A fresh state and parser on each pass, so every pass starts empty and applies the
        // ACCOUNTS frame first again.
        AppState snapshot;
        FrameParser parser;
        for (const auto& frame : frames) {
            ParsedFrame parsed = parser.parse(frame);
            for (auto& message : parsed.messages) {
                ++messages;
                // Messages and events are moved out of the parsed result, which is per pass. The
                // frames vector is only read, so it replays unchanged.
                for (auto& event : message_to_events(std::move(message))) snapshot.apply_event(std::move(event));
            }
        }
        benchmark::DoNotOptimize(snapshot);
    }
    // kIsRate divides the message total, summed over all iterations, by the elapsed time, which
    // gives messages per second.
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FramesToState)->Unit(benchmark::kMillisecond);

void BM_SerializeSnapshot(benchmark::State& state) {
    const int order_count = static_cast<int>(state.range(0));
    AppState snapshot;
    FrameParser parser;
    json orders = json::array();
    // Ids are 10000 + i and versions 1 + i. So i = 2, 5, 8, … have versions divisible by 3, and
    // those orders come out filled.
    for (int i = 0; i < order_count; ++i) orders.push_back(full_shape_order(kAccount, 10000 + i, 1 + i));
    json positions = json::array();
    for (int i = 0; i < 8; ++i) positions.push_back(position_json(i, kSymbols[i]));
    // One frame holds the accounts, then all the orders in a single ORDERS message, then the eight
    // positions.
    const std::string frame = fake::stream_frame(
        {fake::stream_envelope("ACCOUNTS", nullptr,
                               {{"currentAccount", account_entry()}, {"availableAccounts", json::array({account_entry()})}}),
         fake::stream_envelope("ORDERS", kAccount, orders), fake::stream_envelope("POSITIONS", kAccount, positions)});
    // The snapshot is built once before timing, so the loop below measures serialize_app_state
    // alone.
    for (auto& message : parser.parse(frame).messages) {
        for (auto& event : message_to_events(std::move(message))) snapshot.apply_event(std::move(event));
    }
    std::string out;
    for (auto _ : state) {
        // Emptied before each call, so each pass serializes the same snapshot into an empty
        // string.
        out.clear();
        serialize_app_state(snapshot, out);
        benchmark::DoNotOptimize(out);
    }
    // The size of the last serialized snapshot, the same for every pass.
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_SerializeSnapshot)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tallomir
