// What it costs to make sure an order is never sent twice, on the hotkey-to-order path of DXtrade.
//
//   order_send --benchmark_counters_tabular=true 2>/dev/null
//
// BM_PlaceOrder: DxTradeClient::place_order (pre-check, then the order) against the fake back end over
// TLS on 127.0.0.1. `reused`: the order goes out on the connection the pre-check left open, and libcurl's
// silent second send is stopped (the agent's default). `fresh`: every request other than a GET opens a
// connection of its own (the other way to rule out a second send: a TCP and TLS handshake per request,
// the TLS session resumed).

#include "dxtrade/client.h"
#include "fake_dxtrade.h"

#include <benchmark/benchmark.h>

namespace tallomir {
namespace {

void BM_PlaceOrder(benchmark::State& state) {
    fake::FakeDxTrade fake;
    HttpAgentSettings settings;
    settings.trusted_ca_pem = fake.ca_pem();
    settings.reuse_connections_for_unsafe_methods = state.range(0) == 1;
    auto [name, value] = fake.new_session();
    DxTradeClient client(fake.base_url(), fake.options().csrf_token, "5a1f2c3d-0000-4000-8000-00000000abcd",
                         HttpAgent(settings), CookieJar{{name, value}}, "default:1001");
    client.place_order("AAPL", "BUY", "LIMIT", 1, 187.25, "DAY", std::nullopt, "3438");  // first handshake
    const std::size_t connections_before = fake.connections_accepted();
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.place_order("AAPL", "BUY", "LIMIT", 1, 187.25, "DAY", std::nullopt, "3438"));
    }
    state.counters["connections_per_order"] =
        static_cast<double>(fake.connections_accepted() - connections_before) / static_cast<double>(state.iterations());
    state.SetLabel(state.range(0) == 1 ? "reused" : "fresh");
}
BENCHMARK(BM_PlaceOrder)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace tallomir
