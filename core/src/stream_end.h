#pragma once
// Why a broker's event stream ended by itself, in the words the trader reads after "Disconnected: ".

#include <chrono>
#include <string>

namespace tallomir {

// "no data from the broker for 10 s": the stream heard nothing at all for `quiet`.
std::string no_data_reason(std::chrono::milliseconds quiet);

// The broker ended the connection without giving words of its own.
inline constexpr const char* kBrokerClosedReason = "the broker closed the connection";

}  // namespace tallomir
