#pragma once
// Orders that ended without a word from TWS. TWS's answer to the open-orders request leaves out every
// order that has ended (filled, cancelled, refused), and a TWS that reports nothing on its own says no more
// than that: what became of such an order is read from the day's executions, or from the last status TWS
// gave for it, and failing both it counts as cancelled.

#include "ibkr/order_conversion.h"
#include "model/records.h"
#include "tws/client.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tallomir {

// The row note of an order that TWS no longer lists as open, of which TWS reports no execution.
inline constexpr std::string_view kNoLongerOpenNotice =
    "TWS no longer lists this order as open and reports no execution of it";

// The TWS order a record names: its order id, or the permanent id of an order entered by hand in TWS
// (chain id "perm:N"); nothing when the record names none.
std::optional<IbkrOrderKey> ibkr_key_of(const Order& order);

// The executions of the order keyed `key` (of the record's account, when it names one), each once.
std::vector<tws::Execution> executions_of(const IbkrOrderKey& key, const Order& order,
                                          const std::vector<tws::Execution>& executions);

// The final record of an order that TWS no longer lists as open, from its last record:
// - with executions: FILLED with their quantity and average price when they fill the whole order, else
//   CANCELLED, filled that far and said so in its note (partly filled, then ended);
// - without, and with a final status of TWS (Filled, Cancelled, ApiCancelled, Inactive): that status with
//   its quantities, as TWS gave it;
// - else CANCELLED with kNoLongerOpenNotice (or, when it had filled part, how much).
// Never a working status; the rest of the record (ids, instrument, prices) stays as it was.
Order ended_ibkr_order(Order last_record, const std::vector<tws::Execution>& its_executions,
                       const tws::OrderStatus* last_status);

// The day's executions of every account (reqExecutions without a filter). A request that fails or breaks
// off writes one "[ibkr] failed to fetch executions: ..." line and throws CoreError::config.
std::vector<tws::Execution> fetch_ibkr_executions(const std::shared_ptr<tws::Client>& client);

}  // namespace tallomir
