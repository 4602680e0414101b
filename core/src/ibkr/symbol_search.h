#pragma once
// Symbol search and contract details of the Interactive Brokers broker.

#include "broker.h"
#include "model/records.h"
#include "tws/types.h"

#include <string>
#include <string_view>

namespace tallomir {

// The word of a TWS security type code ("STK" -> "Stock"); an unknown code gives Other("code").
std::string security_type_name(std::string_view sec_type);

SymbolSuggestion make_symbol_suggestion(const tws::ContractDescription& description);

// The Instrument of one contract details answer.
Instrument make_ibkr_instrument(const tws::ContractDetails& details);

}  // namespace tallomir
