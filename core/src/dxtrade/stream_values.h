#pragma once
// Small conversions of the DXtrade stream: JSON values to text and epoch milliseconds to UTC text.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tallomir {

// null -> "", string -> its content, number -> its JSON text (integers as digits, other numbers in the
// shortest round-trip form with a fraction or exponent), booleans -> "true"/"false", arrays and objects
// -> compact JSON text with object keys in ascending byte order.
std::string value_to_string(const nlohmann::json& value);

// UTC text "%Y-%m-%dT%H:%M:%SZ" of an epoch-milliseconds count; the milliseconds are dropped. A negative
// value with a sub-second part, and a year outside -262143..262142, give the empty text. Years above 9999
// get a leading "+", years below zero a leading "-" and at least four digits.
std::string format_epoch_millis(std::int64_t millis);

}  // namespace tallomir
