/*
 * Asks TWS for the account summary of group "All" with a fixed tag list, keeps the numeric rows of
 * one account in a tag-to-value map, and maps that map onto AccountMetrics. fetch_account_summary
 * drives the subscription until its end marker, a break-off or the deadline; metrics_from_summary
 * then picks the fields, and a field whose tag never came stays empty.
 */
#include "ibkr/account_summary.h"

#include "ibkr/text_rules.h"

namespace tallomir {

const char* const kIbkrSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,EquityWithLoanValue,"
    "PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,SMA,InitMarginReq,MaintMarginReq,"
    "AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,FullMaintMarginReq,FullAvailableFunds,"
    "FullExcessLiquidity,LookAheadNextChange,LookAheadInitMarginReq,LookAheadMaintMarginReq,"
    "LookAheadAvailableFunds,LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

namespace {

// An absent tag gives nullopt rather than 0, so a metric TWS did not send stays empty.
std::optional<double> value_of(const std::map<std::string, double>& values, const char* tag) {
    const auto found = values.find(tag);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

}  // namespace

// Each field is read on its own: a map holding only {"NetLiquidation": 1000.0} gives
// net_liquidation 1000 and every other field empty.
AccountMetrics metrics_from_summary(const std::map<std::string, double>& values) {
    AccountMetrics metrics;
    metrics.available_funds = value_of(values, "AvailableFunds");
    metrics.open_pl = value_of(values, "UnrealizedPnL");
    metrics.equity = value_of(values, "EquityWithLoanValue");
    metrics.initial_margin = value_of(values, "InitMarginReq");
    metrics.maintenance_margin = value_of(values, "MaintMarginReq");
    metrics.net_liquidation = value_of(values, "NetLiquidation");
    metrics.cash_without_loan = value_of(values, "TotalCashValue");
    metrics.stock_buying_power = value_of(values, "BuyingPower");
    metrics.day_closed_pl = value_of(values, "RealizedPnL");
    return metrics;
}

std::optional<AccountMetrics> fetch_account_summary(const std::shared_ptr<tws::Client>& client,
                                                    const std::string& account_id,
                                                    std::optional<tws::Deadline> deadline, bool* answered) {
    // Reset first so the flag reads false when the request throws before any answer.
    if (answered) *answered = false;
    std::map<std::string, double> values;
    try {
        // One time point bounds the request and every wait on its answer, so the whole fetch ends
        // by then rather than each item getting a fresh timeout.
        const auto until = deadline.value_or(client->deadline());
        auto answer = client->account_summary("All", kIbkrSummaryTags, until);
        while (auto item = answer.next(until)) {
            if (answered) *answered = true;
            if (std::holds_alternative<tws::AccountSummaryEnd>(*item)) break;  // the client cancels it
            const auto& row = std::get<tws::AccountSummaryRow>(*item);
            // Group "All" returns rows of every account, so rows of other accounts are dropped;
            // values that do not parse as amounts are skipped, and a later row of a tag overwrites
            // an earlier one.
            if (row.account != account_id) continue;
            if (const auto number = parse_tws_amount(row.value)) values.insert_or_assign(row.tag, *number);
        }
        // A server error to the request counts as an answer even when no row came, so the caller
        // can tell a refused request from silence.
        if (answered && answer.error() && answer.error()->kind() == tws::TwsError::Kind::Server) *answered = true;
        // Leaving the scope releases the subscription, which cancels it with TWS if it has not ended.
    } catch (const tws::TwsError&) {
        return std::nullopt;  // the request could not be made
    }
    // No usable row gives nullopt rather than metrics with every field empty.
    if (values.empty()) return std::nullopt;
    return metrics_from_summary(values);
}

}  // namespace tallomir
