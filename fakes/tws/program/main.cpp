// fake-tws: a fake TWS / IB Gateway on 127.0.0.1 serving a small paper account, for trying the desktop
// program without a broker account. Market orders fill at once, others rest until cancelled.

#include "fake_tws.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

std::atomic<bool> stop_requested{false};

void on_signal(int) { stop_requested = true; }

using namespace tallomir::fake_tws;

void script_paper_account(FakeTws& fake) {
    fake.set_accounts({"DU111111", "DU222222"});
    fake.set_next_valid_id(1);
    fake.set_positions({
        {.account = "DU111111", .con_id = 265598, .symbol = "AAPL", .position = "100", .avg_cost = "180.25"},
        {.account = "DU111111", .con_id = 76792991, .symbol = "TSLA", .position = "-20", .avg_cost = "245.1"},
        {.account = "DU222222", .con_id = 272093, .symbol = "MSFT", .position = "50", .avg_cost = "410.5"},
    });
    std::vector<SummaryRow> rows;
    for (const std::string account : {"DU111111", "DU222222"}) {
        rows.push_back({account, "AccountType", "INDIVIDUAL", ""});
        rows.push_back({account, "NetLiquidation", "100250.75", "USD"});
        rows.push_back({account, "TotalCashValue", "62000.00", "USD"});
        rows.push_back({account, "BuyingPower", "400000.00", "USD"});
        rows.push_back({account, "EquityWithLoanValue", "100100.10", "USD"});
        rows.push_back({account, "InitMarginReq", "12000.00", "USD"});
        rows.push_back({account, "MaintMarginReq", "9000.00", "USD"});
        rows.push_back({account, "AvailableFunds", "88100.10", "USD"});
        rows.push_back({account, "Cushion", "0.91", ""});
        rows.push_back({account, "UnrealizedPnL", "310.40", "USD"});
        rows.push_back({account, "RealizedPnL", "0.00", "USD"});
    }
    fake.set_account_summary(rows);
    fake.set_pnl(PnlSpec{.daily = "125.5", .unrealized = "310.4", .realized = "0.0"});
    fake.set_symbol_samples({
        {.con_id = 265598, .symbol = "AAPL", .derivative_sec_types = {"OPT", "WAR"}, .description = "APPLE INC"},
        {.con_id = 272093, .symbol = "MSFT", .derivative_sec_types = {"OPT"}, .description = "MICROSOFT CORP"},
        {.con_id = 76792991, .symbol = "TSLA", .derivative_sec_types = {"OPT"}, .description = "TESLA INC"},
    });
    fake.set_contract_details("AAPL", {{.symbol = "AAPL", .con_id = 265598, .long_name = "APPLE INC"}});
    fake.set_contract_details("MSFT", {{.symbol = "MSFT", .con_id = 272093, .long_name = "MICROSOFT CORP"}});
    fake.set_contract_details("TSLA", {{.symbol = "TSLA", .con_id = 76792991, .long_name = "TESLA INC"}});
    fake.set_order_reaction(OrderReaction::Auto, "187.5");
    fake.set_cancel_reaction(CancelReaction::Auto);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Fake TWS / IB Gateway (TWS API server version 176) serving a small paper account"};
    std::uint16_t port = 0;
    int pnl_seconds = 5;
    app.add_option("-p,--port", port, "Port on 127.0.0.1 (0 = any free port)");
    app.add_option("--pnl-every", pnl_seconds, "Seconds between P&L pushes (0 = none)");
    CLI11_PARSE(app, argc, argv);

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);

    Options options;
    options.port = port;
    FakeTws fake(options);
    script_paper_account(fake);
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
