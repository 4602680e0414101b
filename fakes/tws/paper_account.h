#pragma once
// A small paper account for the fake gateway: two accounts, positions, summary values, P&L, a few symbols.
// The fake-tws program serves it; tests may use it as a ready-made world.

#include "fake_tws.h"

namespace tallomir::fake_tws {

// Accounts DU111111 and DU222222; AAPL and TSLA held in the first, MSFT in the second. Market orders fill
// at 187.5, other orders rest until cancelled; an order for a symbol other than these three is refused.
void script_paper_account(FakeTws& fake);

}  // namespace tallomir::fake_tws
