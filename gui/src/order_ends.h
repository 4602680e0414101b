#pragma once
// Orders that a whole open-orders answer shows ended (gui_state.h, WorkingOrders): their final records, asked
// of the broker, go the way every order list goes: order log, snapshot, close guard, page.

#include "broker.h"
#include "gui_state.h"
#include "shell/app_handle.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallomir {

// Runs where a broker call may block (the blocking pool). Asks `broker` for the final records of `ended`
// (taken from gui.working_orders for `account_id`) and applies them for that account, unless the connection
// has changed meanwhile. Gives the "state-update" to emit when they changed the snapshot. The orders it got
// no final record of are released, so a later answer may end them again.
std::optional<shell::PageEvent> apply_ended_orders(GuiState& gui, const std::shared_ptr<Broker>& broker,
                                                   const std::string& account_id, const std::vector<Order>& ended);

}  // namespace tallomir
