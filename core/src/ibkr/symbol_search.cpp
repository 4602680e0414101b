/*
 * Turns TWS contract answers into the system's suggestion and instrument records, and runs the two
 * lookups that fetch them. search_symbol and get_instrument_info each take the current TWS client,
 * wait until now plus the symbol lookup timing, and map TWS errors to CoreError::config. Both
 * converters share security_type_name for the type word. search_symbol treats a timeout as an
 * empty result, while get_instrument_info treats code 200 or an empty list as no contract and uses
 * only the first details entry.
 */
#include "ibkr/symbol_search.h"

#include "error.h"
#include "ibkr/ibkr_client.h"
#include "ibkr/stock_contract.h"
#include "ibkr/text_rules.h"

#include <cmath>
#include <fmt/format.h>

namespace tallomir {

std::string security_type_name(std::string_view sec_type) {
    static const std::pair<std::string_view, std::string_view> words[] = {
        {"STK", "Stock"},          {"OPT", "Option"},     {"FUT", "Future"},   {"IND", "Index"},
        {"FOP", "FuturesOption"},  {"CASH", "ForexPair"}, {"BAG", "Spread"},   {"WAR", "Warrant"},
        {"BOND", "Bond"},          {"CMDTY", "Commodity"}, {"NEWS", "News"},   {"FUND", "MutualFund"},
        {"CRYPTO", "Crypto"},      {"CFD", "CFD"},
    };
    // A linear scan over the fixed table; the code must match exactly, so "stk" does not give
    // "Stock".
    for (const auto& [code, word] : words) {
        if (code == sec_type) return std::string(word);
    }
    // The unknown code is quoted with escapes so that odd or empty codes stay visible; "XYZ" gives
    // Other("XYZ").
    return "Other(" + debug_quoted(sec_type) + ")";
}

SymbolSuggestion make_symbol_suggestion(const tws::ContractDescription& description) {
    const auto& contract = description.contract;
    SymbolSuggestion suggestion;
    suggestion.id = fmt::format("{}", contract.con_id);
    suggestion.name = contract.symbol;
    // An empty description leaves the suggestion's description as default-constructed instead of
    // setting an empty string.
    if (!contract.description.empty()) suggestion.description = contract.description;
    suggestion.type = security_type_name(contract.sec_type);
    return suggestion;
}

Instrument make_ibkr_instrument(const tws::ContractDetails& details) {
    const auto& contract = details.contract;
    Instrument instrument;
    instrument.id = fmt::format("{}", contract.con_id);
    instrument.symbol = contract.symbol;
    // Falls back to the details' long name when the contract carries no description.
    instrument.description = contract.description.empty() ? details.long_name : contract.description;
    instrument.instrument_type = security_type_name(contract.sec_type);
    instrument.currency = contract.currency;
    // tws_double drops an unset value and any value at or above the largest double; the test below
    // also drops a zero or negative tick.
    const auto min_tick = tws_double(details.min_tick);
    if (min_tick && *min_tick > 0.0) instrument.price_increment = min_tick;  // NaN fails the test too
    // The parse result is stored as it is, so an unparseable multiplier leaves an empty optional.
    if (!contract.multiplier.empty()) instrument.multiplier = parse_decimal_number(contract.multiplier);
    // TWS's text with a space after every ";" (empty pieces kept; an empty text stays an empty text).
    std::string hours;
    // For example "0930-1600;CLOSED" becomes "0930-1600; CLOSED".
    for (const char c : details.trading_hours) {
        hours += c;
        if (c == ';') hours += ' ';
    }
    instrument.trading_hours = hours;
    return instrument;
}

std::vector<SymbolSuggestion> IbkrClient::search_symbol(const std::string& query) const {
    const auto client = current_client();
    std::vector<tws::ContractDescription> descriptions;
    try {
        descriptions = client->matching_symbols(query, std::chrono::steady_clock::now() + timings_.symbol_lookup);
    } catch (const tws::TwsError& error) {
        // TWS may stay silent for a pattern that matches nothing: no answer is an empty answer.
        if (error.kind() != tws::TwsError::Kind::Timeout) {
            throw CoreError::config(fmt::format("Symbol search failed: {}", error.what()));
        }
    }
    std::vector<SymbolSuggestion> suggestions;
    suggestions.reserve(descriptions.size());
    for (const auto& description : descriptions) suggestions.push_back(make_symbol_suggestion(description));
    return suggestions;
}

Instrument IbkrClient::get_instrument_info(const std::string& symbol) const {
    const auto client = current_client();
    std::vector<tws::ContractDetails> details;
    try {
        details = client->contract_details(stock_contract(symbol),
                                           std::chrono::steady_clock::now() + timings_.symbol_lookup);
    } catch (const tws::TwsError& error) {
        // 200: "No security definition has been found for the request" - TWS's way of saying none.
        if (error.code() == 200) throw CoreError::config(fmt::format("No contract found for {}", symbol));
        throw CoreError::config(fmt::format("Contract details failed: {}", error.what()));
    }
    if (details.empty()) throw CoreError::config(fmt::format("No contract found for {}", symbol));
    return make_ibkr_instrument(details.front());
}

}  // namespace tallomir
