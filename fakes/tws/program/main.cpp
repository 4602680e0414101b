// fake-tws: a fake TWS / IB Gateway on 127.0.0.1 serving a small paper account, for trying the desktop
// program without a broker account. Market orders fill at once, others rest until cancelled; an order for a
// symbol the account cannot define (AAPL, MSFT and TSLA it can) is refused with error 200.

#include "fake_tws.h"
#include "paper_account.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

std::atomic<bool> stop_requested{false};

void on_signal(int) { stop_requested = true; }

using namespace tallomir::fake_tws;

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Fake TWS / IB Gateway (TWS API server version 176) serving a small paper account"};
    std::uint16_t port = 0;
    int pnl_seconds = 5;
    app.add_option("-p,--port", port, "Port on 127.0.0.1 (0 = any free port)");
    app.add_option("--pnl-every", pnl_seconds, "Seconds between P&L pushes (0 = none)");
    bool read_only = false;
    app.add_flag("--read-only", read_only, "Refuse every order with error 321, as TWS does when its API is read-only");
    bool notice = false;
    app.add_flag("--notice", notice,
                 "Send notice 10349 (\"Order TIF was set to DAY based on order preset.\") for every order before "
                 "taking it, as TWS does with an order preset");
    CLI11_PARSE(app, argc, argv);

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);

    Options options;
    options.port = port;
    FakeTws fake(options);
    script_paper_account(fake);
    if (notice) fake.set_order_reaction(OrderReaction::NoticeThenAccept);
    if (read_only) fake.set_order_reaction(OrderReaction::ReadOnly);
    std::printf("fake-tws listening on 127.0.0.1:%u\n", static_cast<unsigned>(fake.port()));
    std::fflush(stdout);

    double daily = 125.5;
    int tick = 0;
    while (!stop_requested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (pnl_seconds > 0 && ++tick % (pnl_seconds * 5) == 0) {
            daily += (tick / 5 % 3 == 0) ? -12.25 : 7.5;
            char text[64];
            std::snprintf(text, sizeof text, "%.2f", daily);
            fake.push_pnl_all({.daily = text, .unrealized = "310.4", .realized = "0.0"});
        }
    }
    return 0;
}
