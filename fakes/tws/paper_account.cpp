/*
 * Fills a given FakeTws with a fixed paper world through its setters: two accounts, three
 * positions, summary rows for each account, one P&L, symbol samples and contract details for AAPL,
 * MSFT and TSLA, and the reactions to orders and cancels.
 */
#include "paper_account.h"

namespace tallomir::fake_tws {

void script_paper_account(FakeTws& fake) {
    // These two account names are also the ones the summary loop below writes rows for.
    fake.set_accounts({"DU111111", "DU222222"});
    fake.set_next_valid_id(1);
    // Positions, samples and contract details use the same con_id for each symbol, for example
    // 265598 for AAPL.
    fake.set_positions({
        {.account = "DU111111", .con_id = 265598, .symbol = "AAPL", .position = "100", .avg_cost = "180.25"},
        {.account = "DU111111", .con_id = 76792991, .symbol = "TSLA", .position = "-20", .avg_cost = "245.1"},
        {.account = "DU222222", .con_id = 272093, .symbol = "MSFT", .position = "50", .avg_cost = "410.5"},
    });
    std::vector<SummaryRow> rows;
    // Both accounts get the same eleven rows, so their summaries show identical values.
    for (const std::string account : {"DU111111", "DU222222"}) {
        // The fourth field is the currency, left empty for values that have none, as here and for
        // Cushion.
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
    // Details are set only for these three symbols.
    fake.set_contract_details("AAPL", {{.symbol = "AAPL", .con_id = 265598, .long_name = "APPLE INC"}});
    fake.set_contract_details("MSFT", {{.symbol = "MSFT", .con_id = 272093, .long_name = "MICROSOFT CORP"}});
    fake.set_contract_details("TSLA", {{.symbol = "TSLA", .con_id = 76792991, .long_name = "TESLA INC"}});
    // The price text "187.5" is passed together with the automatic order reaction.
    fake.set_order_reaction(OrderReaction::Auto, "187.5");
    fake.set_cancel_reaction(CancelReaction::Auto);
}

}  // namespace tallomir::fake_tws
