#include "order_ends.h"

#include "diag.h"
#include "error.h"
#include "order_facts.h"
#include "order_log.h"
#include "payloads.h"

#include <algorithm>
#include <set>

namespace tallomir {

namespace {

// The orders of `taken` that `finals` has no record of.
std::vector<Order> without_record(const std::vector<Order>& taken, const std::vector<Order>& finals) {
    std::set<std::string> recorded;
    for (const Order& order : finals) {
        if (auto key = order_key(order)) recorded.insert(std::move(*key));
    }
    std::vector<Order> left;
    for (const Order& order : taken) {
        const auto key = order_key(order);
        if (!key || recorded.count(*key) == 0) left.push_back(order);
    }
    return left;
}

}  // namespace

std::optional<shell::PageEvent> apply_ended_orders(GuiState& gui, const std::shared_ptr<Broker>& broker,
                                                   const std::string& account_id, const std::vector<Order>& ended) {
    std::vector<Order> finals;
    try {
        finals = broker->ended_orders(ended);
    } catch (const CoreError& error) {
        diag_line("[order] the end of orders no longer listed was not read: {}", error.fmt());
    }
    gui.working_orders.release(account_id, without_record(ended, finals));
    if (finals.empty()) return std::nullopt;
    // Only on the connection that asked: a new one asks again with its own first answer.
    if (gui.broker.get() != broker) {
        gui.working_orders.release(account_id, finals);
        return std::nullopt;
    }

    auto state = gui.state.lock();
    if (!*state) {
        gui.working_orders.release(account_id, finals);
        return std::nullopt;
    }
    {
        auto sender = gui.order_log_tx.lock();  // the one nesting: snapshot, then order-log sender
        if (*sender) log_orders(**sender, account_id, finals);
    }
    gui.working_orders.observe(account_id, finals);
    // The snapshot keeps the orders it shows, the ended ones now as they ended.
    std::vector<Order> list;
    if ((*state)->is_current_account(account_id)) list = (*state)->orders;
    for (Order& final_record : finals) {
        const auto key = order_key(final_record);
        const auto shown =
            std::find_if(list.begin(), list.end(), [&](const Order& o) { return key && order_key(o) == key; });
        if (shown != list.end()) *shown = std::move(final_record);
        else list.push_back(std::move(final_record));
    }
    if (!(*state)->apply_event(event::Orders{account_id, std::move(list)})) return std::nullopt;
    gui.closing_orders.observe(account_id, (*state)->orders);
    return state_update_event(kStateUpdateEvent, **state);
}

}  // namespace tallomir
