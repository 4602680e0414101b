#pragma once
// The orders a window test's fake TWS gateway received, as side, quantity and symbol.

#include "fake_tws.h"

#include <ostream>
#include <string>
#include <vector>

namespace tallomir::test {

struct Placed {
    std::string action, quantity, symbol;
    bool operator==(const Placed&) const = default;
};

inline void PrintTo(const Placed& order, std::ostream* out) {
    *out << order.action << " " << order.quantity << " " << order.symbol;
}

inline std::vector<Placed> placed_orders(const fake_tws::FakeTws& fake) {
    std::vector<Placed> placed;
    for (const auto& order : fake.placed_orders()) placed.push_back({order.action, order.quantity, order.symbol});
    return placed;
}

}  // namespace tallomir::test
