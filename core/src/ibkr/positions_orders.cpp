/*
 * Reads one account's positions and every open order from TWS as whole answers. Each fetch goes
 * through read_whole_answer, which drains a subscription up to its deadline and turns a cut-off or
 * an error into fail's logged CoreError. Positions are filtered and converted row by row as they
 * arrive. Open orders and their statuses are gathered separately and paired by key only after the
 * whole answer is in. The TwsError catch around each fetch also covers sending the request, so
 * every failure leaves through fail.
 */
#include "ibkr/positions_orders.h"

#include "diag.h"
#include "error.h"
#include "ibkr/order_conversion.h"
#include "ibkr/text_rules.h"

#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <map>

namespace tallomir {

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view why) {
    diag_line("[ibkr] failed to fetch {}: {}", what, why);
    throw CoreError::config(fmt::format("Failed to fetch {}: {}", what, why));
}

// Reads a subscription to its end; throws through `fail` when it breaks off.
template <typename T, typename OnItem>
void read_whole_answer(tws::Subscription<T>& answer, tws::Deadline deadline, std::string_view what,
                       OnItem&& on_item) {
    while (auto item = answer.next(deadline)) on_item(*item);
    // next yields nothing before the end only when the deadline passed; an ended subscription may
    // still carry an error, which is checked next.
    if (!answer.ended()) fail(what, "TWS did not complete the answer in time");
    if (auto error = answer.error()) fail(what, error->what());
}

}  // namespace

Position make_ibkr_position(const tws::PositionRow& row) {
    const std::string con_id = fmt::format("{}", row.contract.con_id);
    Position position;
    // The uid joins the account and the contract id, so account "A" with con_id 265598 gives
    // "A-265598".
    position.uid = fmt::format("{}-{}", row.account, con_id);
    position.account_id = row.account;
    position.position_key = PositionKey{con_id, row.contract.symbol};
    position.quantity = row.position;
    const auto average_cost = tws_double(row.avg_cost);
    if (average_cost) {
        // Cost uses the absolute size, so a short position of -10 at average cost 5 gives cost 50,
        // not -50; an average cost that tws_double drops leaves both cost fields unset.
        position.cost = std::abs(row.position) * *average_cost;
        position.cost_basis = average_cost;
    }
    position.symbol = row.contract.symbol;
    return position;
}

event::Positions fetch_ibkr_positions(const std::shared_ptr<tws::Client>& client, const std::string& account_id,
                                      std::optional<tws::Deadline> deadline) {
    event::Positions list{account_id, {}};
    try {
        const auto until = deadline.value_or(client->deadline());
        auto answer = client->positions(until, &list.asked);
        read_whole_answer(answer, until, "positions", [&](const tws::PositionRow& row) {
            // -0.0 == 0.0, and NaN counts as held.
            if (row.account == account_id && row.position != 0.0) list.positions.push_back(make_ibkr_position(row));
        });
    } catch (const tws::TwsError& error) {
        fail("positions", error.what());
    }
    return list;
}

event::Orders fetch_ibkr_open_orders(const std::shared_ptr<tws::Client>& client,
                                     std::optional<tws::Deadline> deadline) {
    std::vector<tws::OpenOrder> open_orders;
    std::map<IbkrOrderKey, tws::OrderStatus> latest_status;
    const auto asked_at = std::chrono::steady_clock::now();
    bool own_answer = true;
    try {
        const auto until = deadline.value_or(client->deadline());
        auto answer = client->all_open_orders(until);
        read_whole_answer(answer, until, "open orders", [&](tws::OpenOrdersItem& item) {
            if (auto* open = std::get_if<tws::OpenOrder>(&item)) {
                open_orders.push_back(std::move(*open));
            } else if (auto* status = std::get_if<tws::OrderStatus>(&item)) {
                // A later status for the same key replaces an earlier one, so only the last status
                // is paired with its order.
                latest_status.insert_or_assign(ibkr_order_key(*status), std::move(*status));
            } else if (std::holds_alternative<tws::MaybeEarlierAnswer>(item)) {
                // One such item is enough to withhold answer_asked_at from the whole answer.
                own_answer = false;
            }
        });
    } catch (const tws::TwsError& error) {
        fail("open orders", error.what());
    }
    // Converted once the whole answer is in, so a status that came after its order is not lost.
    event::Orders answer;
    answer.orders.reserve(open_orders.size());
    for (const auto& open : open_orders) {
        const auto status = latest_status.find(ibkr_order_key(open));
        answer.orders.push_back(convert_ibkr_order(open, status != latest_status.end() ? &status->second : nullptr));
    }
    if (own_answer) answer.answer_asked_at = asked_at;
    return answer;
}

}  // namespace tallomir
