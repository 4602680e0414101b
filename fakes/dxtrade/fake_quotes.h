#pragma once
// The fake back end's quotes: the best bid and ask of each symbol, the walk they take in a trial, and the
// QUOTE frame that reports them.

#include <cstdint>
#include <map>
#include <string>

namespace tallomir::fake {

struct FakeQuote {
    double bid = 0;
    double ask = 0;
};
using FakeQuotes = std::map<std::string, FakeQuote>;

// AAPL at 187.49 / 187.51 and MSFT at 420.10 / 420.30, where the sample book's position and order are.
FakeQuotes sample_quotes();

// One step of the trial's walk (`tick` counts the steps): AAPL drifts up in steps of a few cents, MSFT swings
// within 20 cents, short of the sample book's MSFT sell at 420.50. Other symbols stay.
void step_sample_quotes(FakeQuotes& quotes, int tick);

// The QUOTE frame for every quoted symbol, stamped `date_ms`.
std::string quote_frame(const FakeQuotes& quotes, std::int64_t date_ms);

}  // namespace tallomir::fake
