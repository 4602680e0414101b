#pragma once
// The messages of the order-log channel: batches of reported orders to record, and the stop message.

#include "model/records.h"
#include "util/channel.h"

#include <future>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tallomir {

// One account's orders as the caller is applying them (the account may be the empty text).
struct OrderLogBatch {
    std::string account_id;
    std::vector<Order> orders;
};

// Ends the logger once everything queued before it is written. `written`, when set, is fulfilled by the
// logger at that moment, so that the program's shutdown can wait (with a bound) for the last rows.
struct OrderLogStop {
    std::shared_ptr<std::promise<void>> written;
};

using OrderLogMessage = std::variant<OrderLogBatch, OrderLogStop>;

// The order log's backlog counts rows: the logger settles them as it writes them (or gives them up).
template <>
struct ChannelWeight<OrderLogMessage> {
    static std::size_t of(const OrderLogMessage& message) {
        const auto* batch = std::get_if<OrderLogBatch>(&message);
        return batch ? batch->orders.size() : 0;
    }
};
using OrderLogSender = Sender<OrderLogMessage>;
using OrderLogReceiver = Receiver<OrderLogMessage>;

}  // namespace tallomir
