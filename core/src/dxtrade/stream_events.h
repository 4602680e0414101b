#pragma once
// Stream messages to broker events: the last step from the DXtrade stream to the account model.

#include "dxtrade/stream_messages.h"
#include "model/broker_event.h"

#include <vector>

namespace tallomir {

// The events of one message, in the order they are to be applied. Never produces Heartbeat.
std::vector<BrokerEvent> message_to_events(StreamMessage message);

Account account_from_wire(DxTradeAccount account);

}  // namespace tallomir
