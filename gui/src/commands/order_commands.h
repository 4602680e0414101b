#pragma once
// The trading commands place_order, cancel_order, close_position and close_symbol_position (declared in
// commands/commands.h). What they share with other commands is declared here.

#include "model/app_state.h"

#include <optional>
#include <string>

namespace tallomir::commands {

// The id of the first instrument of the snapshot whose symbol equals `upper` (an upper-cased symbol); none
// when that instrument has no id or no instrument has the symbol.
std::optional<std::string> instrument_id_of(const AppState& state, const std::string& upper);

// How much of the position `quantity` (signed) a close of `fraction` (in (0, 1]) sends: the whole position
// for 1, else the fraction rounded up, at least 1 and at most the whole position.
double closing_quantity(double quantity, double fraction);

}  // namespace tallomir::commands
