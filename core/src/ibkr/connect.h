#pragma once
// Connecting the system to a TWS / IB Gateway: the initial snapshot, the broker handle and the event source.

#include "broker.h"
#include "config/config.h"
#include "ibkr/timings.h"
#include "tws/error.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallomir {

// Raised once by every call of connect_ibkr; the client id of a call is the base plus its value before.
extern std::atomic<std::uint32_t> CONNECT_ATTEMPTS;

inline constexpr const char* kDefaultGatewayAddress = "127.0.0.1:4002";
inline constexpr std::int32_t kDefaultClientIdBase = 2001;

// The hint appended to a failed connect's message, chosen from the TWS client's error text. When the text
// names none of the known situations, the kind of failure chooses: a peer that ended the handshake gets
// the long hint, no TCP connection the short one.
std::string connect_error_hint(std::string_view error_text,
                               std::optional<tws::TwsError::Kind> kind = std::nullopt);

// Connects, chooses the account (the configured one when TWS manages it, else the first), refuses a live
// account unless allowed, and reads positions, open orders and the account summary. Throws
// CoreError::config with the failure's text, or CoreError::live_account_guard.
BrokerConnection connect_ibkr(const Config& config, const IbkrTimings& timings = {});

}  // namespace tallomir
