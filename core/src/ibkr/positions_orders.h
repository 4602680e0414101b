#pragma once
// One account's positions and every open order, read from TWS.
//
// A fetch that cannot be sent, or whose answer breaks off (TWS error, lost connection, the deadline),
// writes one "[ibkr] failed to fetch ..." line and throws CoreError::config("Failed to fetch ...: why"):
// a failure is never passed off as an empty list.

#include "model/broker_event.h"
#include "model/records.h"
#include "tws/client.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallomir {

// The positions of `account_id` (exact match), in TWS's order; zero positions left out; numbered by when they
// were asked (event::Positions::asked).
// `deadline` bounds the wait for the request's turn and for the whole answer (default: the client's
// request deadline), in both fetches.
event::Positions fetch_ibkr_positions(const std::shared_ptr<tws::Client>& client, const std::string& account_id,
                                      std::optional<tws::Deadline> deadline = std::nullopt);

// The open orders of every account, in the order TWS sent them, each paired with the latest status that
// the answer held for it (wherever in the answer that status came); no account id. `answer_asked_at` is the
// time taken before the request went out, when the answer is the request's own and whole; none when part
// of it may be the rest of an earlier request's answer.
event::Orders fetch_ibkr_open_orders(const std::shared_ptr<tws::Client>& client,
                                     std::optional<tws::Deadline> deadline = std::nullopt);

// The Position record of one TWS position row.
Position make_ibkr_position(const tws::PositionRow& row);

}  // namespace tallomir
