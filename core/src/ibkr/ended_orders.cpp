/*
 * Settles an order that TWS no longer lists as open: ibkr_key_of finds its TWS key, executions_of
 * picks its fills from an execution report, and ended_ibkr_order sets its final status, quantities
 * and notice. Fills take precedence over the last order status, and with neither the order is
 * marked cancelled with a notice. fetch_ibkr_executions supplies the execution list and turns a
 * TWS failure into CoreError::config.
 */
#include "ibkr/ended_orders.h"

#include "diag.h"
#include "error.h"
#include "ibkr/text_rules.h"
#include "util/float_format.h"

#include <fmt/format.h>

#include <charconv>
#include <set>

namespace tallomir {

namespace {

constexpr std::string_view kPermPrefix = "perm:";

// With filled 30 and quantity 100 the notice ends "30 of 100 filled"; without a quantity it ends
// "30 filled".
std::string partly_filled_notice(double filled, std::optional<double> quantity) {
    if (!quantity) return fmt::format("TWS no longer lists this order as open; {} filled", plain_number_text(filled));
    return fmt::format("TWS no longer lists this order as open; {} of {} filled", plain_number_text(filled),
                       plain_number_text(*quantity));
}

// Statuses that are neither "Filled" nor accepted by tws::ends_unfilled_order fall through to the
// cancelled default in ended_ibkr_order.
bool is_final_tws_status(std::string_view status) { return status == "Filled" || tws::ends_unfilled_order(status); }

}  // namespace

std::optional<IbkrOrderKey> ibkr_key_of(const Order& order) {
    // An order chain id "perm:<number>" names the order by its permanent id, e.g. "perm:123" gives
    // key (0, 123).
    const std::string_view chain = order.order_chain_id ? std::string_view(*order.order_chain_id) : std::string_view();
    if (chain.substr(0, kPermPrefix.size()) == kPermPrefix) {
        const std::string_view digits = chain.substr(kPermPrefix.size());
        std::int64_t perm_id = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), perm_id);
        // The suffix must parse entirely as a non-zero int64, so "perm:12x", "perm:" and "perm:0"
        // give nullopt.
        if (error != std::errc() || end != digits.data() + digits.size() || perm_id == 0) return std::nullopt;
        return ibkr_order_key(0, perm_id);
    }
    const auto order_id = parse_order_id(order.order_id.value_or(""));
    // An order id that does not parse, or parses as 0, gives no key.
    if (!order_id || *order_id == 0) return std::nullopt;  // hand-entered orders are named by their permanent id
    return ibkr_order_key(*order_id, 0);
}

std::vector<tws::Execution> executions_of(const IbkrOrderKey& key, const Order& order,
                                          const std::vector<tws::Execution>& executions) {
    std::vector<tws::Execution> out;
    std::set<std::string> seen;
    for (const auto& execution : executions) {
        if (ibkr_order_key(execution.order_id, execution.perm_id) != key) continue;
        // Order ids are counted per API client: the account and the symbol keep another client's order out.
        if (order.account && !execution.account.empty() && execution.account != *order.account) continue;
        if (order.instrument && execution.contract.symbol != *order.instrument) continue;
        // An execution repeated with the same exec_id is counted once.
        if (!seen.insert(execution.exec_id).second) continue;
        out.push_back(execution);
    }
    return out;
}

Order ended_ibkr_order(Order order, const std::vector<tws::Execution>& its_executions,
                       const tws::OrderStatus* last_status) {
    // Cleared on every path, since the order's outcome is rebuilt below.
    order.reject_reason.reset();
    // Fills give a share-weighted average: 40 at 10 and 60 at 11 give filled 100 and average (400
    // + 660) / 100 = 10.6; against quantity 100 that is FILLED, against 150 it is CANCELLED with
    // 50 remaining and a partly-filled notice. An order without a quantity counts as fully filled.
    if (!its_executions.empty()) {
        double filled = 0.0;
        double cost = 0.0;
        for (const auto& execution : its_executions) {
            filled += execution.shares;
            cost += execution.shares * execution.price;
        }
        order.filled_quantity = filled;
        // Zero total shares leave the earlier average in place instead of dividing by zero.
        if (filled > 0.0) order.average_price = cost / filled;
        if (!order.quantity || filled >= *order.quantity) {
            order.status = "FILLED";
            order.remaining_quantity = 0.0;
        } else {
            order.status = "CANCELLED";
            order.remaining_quantity = *order.quantity - filled;
            order.broker_notice = partly_filled_notice(filled, order.quantity);
        }
        return order;
    }
    // Without fills, a final TWS status supplies the status and quantities; a non-positive average
    // is not copied, keeping the order's earlier one.
    if (last_status != nullptr && is_final_tws_status(last_status->status)) {
        order.status = map_ibkr_status(last_status->status);
        order.filled_quantity = tws_double(last_status->filled);
        order.remaining_quantity = tws_double(last_status->remaining);
        const auto average = tws_double(last_status->avg_fill_price);
        if (average && *average > 0.0) order.average_price = average;
        return order;
    }
    // With neither fills nor a final status the order counts as cancelled; a fill count already on
    // the order picks the partly-filled notice, else the plain one.
    order.status = "CANCELLED";
    const double filled = order.filled_quantity.value_or(0.0);
    order.broker_notice =
        filled > 0.0 ? partly_filled_notice(filled, order.quantity) : std::string(kNoLongerOpenNotice);
    return order;
}

std::vector<tws::Execution> fetch_ibkr_executions(const std::shared_ptr<tws::Client>& client) {
    try {
        return client->executions();
    } catch (const tws::TwsError& error) {
        // The failure is logged before it is rethrown as a config error.
        diag_line("[ibkr] failed to fetch executions: {}", error.what());
        throw CoreError::config(fmt::format("Failed to fetch executions: {}", error.what()));
    }
}

}  // namespace tallomir
