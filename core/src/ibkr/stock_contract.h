#pragma once

#include "tws/types.h"

#include <string>

namespace tallomir {

// The TWS contract of a US stock symbol: the symbol as given, routed SMART, in USD.
tws::Contract stock_contract(const std::string& symbol);

}  // namespace tallomir
