#pragma once
// Internal: the readable records as tables of (JSON key, field reader), in declaration order, and the
// generic reading by key and by position that every record shares.

#include "model/json_read.h"
#include "model/records.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tallomir::record_fields {

template <typename R>
struct FieldSpec {
    std::string_view key;
    void (*read)(R& record, const nlohmann::json& value);
};

std::span<const FieldSpec<Order>> order();
std::span<const FieldSpec<OrderLeg>> order_leg();
std::span<const FieldSpec<Position>> position();
std::span<const FieldSpec<PositionKey>> position_key();
std::span<const FieldSpec<Instrument>> instrument();
std::span<const FieldSpec<AccountMetrics>> account_metrics();

template <typename R>
std::optional<std::size_t> match(std::span<const FieldSpec<R>> fields, std::string_view key) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key) return i;
    }
    return std::nullopt;
}

inline constexpr std::string_view too_long_expecting = "fewer elements in array";

// One record from an object (by key, unknown keys skipped) or an array (by position).
template <typename R>
R read(const nlohmann::json& value, std::span<const FieldSpec<R>> fields, std::string_view expecting) {
    R record{};
    if (value.is_object()) {
        // A parsed object holds each key once, so no key can be seen twice here.
        for (const auto& [key, member] : value.items()) {
            if (const auto index = match(fields, key)) fields[*index].read(record, member);
        }
        return record;
    }
    if (value.is_array()) {
        if (value.size() > fields.size()) throw invalid_length_error(value.size(), too_long_expecting);
        for (std::size_t i = 0; i < value.size(); ++i) fields[i].read(record, value[i]);
        return record;
    }
    throw invalid_type_error(value, expecting);
}

}  // namespace tallomir::record_fields
