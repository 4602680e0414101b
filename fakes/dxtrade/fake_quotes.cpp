/*
 * Holds the fake bid and ask per symbol, walks them step by step in whole cents and reports them
 * as one QUOTE frame. In the walk, each seven-tick cycle moves AAPL by four steps of +0.05 and
 * three of -0.06, a net +0.02. Each five-tick cycle moves MSFT by four steps of +0.05 and one of
 * -0.20, a net zero.
 */
#include "fake_quotes.h"

#include "fake_stream.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace tallomir::fake {

namespace {

// Prices are whole cents: a walk in float steps would otherwise drift off them.
double in_cents(double price) { return std::round(price * 100) / 100; }

}  // namespace

FakeQuotes sample_quotes() { return {{"AAPL", {187.49, 187.51}}, {"MSFT", {420.1, 420.3}}}; }

void step_sample_quotes(FakeQuotes& quotes, int tick) {
    const auto move = [&](const std::string& symbol, double by) {
        auto quote = quotes.find(symbol);
        if (quote == quotes.end()) return;
        // Bid and ask move together by the same amount, so the spread stays as it started.
        // Rounding keeps, for example, 187.49 + 0.05 at exactly 187.54.
        quote->second.bid = in_cents(quote->second.bid + by);
        quote->second.ask = in_cents(quote->second.ask + by);
    };
    move("AAPL", tick % 7 < 4 ? 0.05 : -0.06);
    move("MSFT", tick % 5 < 4 ? 0.05 : -0.2);
}

std::string quote_frame(const FakeQuotes& quotes, std::int64_t date_ms) {
    nlohmann::json body = nlohmann::json::array();
    for (const auto& [symbol, quote] : quotes) {
        body.push_back({{"symbol", symbol}, {"bid", quote.bid}, {"ask", quote.ask},
                        {"markPrice", in_cents((quote.bid + quote.ask) / 2)}, {"date", date_ms}});
    }
    // QUOTE envelopes carry no account id, and all symbols go into one envelope whose mark price
    // is the mid rounded to cents.
    return stream_frame({stream_envelope("QUOTE", nullptr, body)});
}

}  // namespace tallomir::fake
