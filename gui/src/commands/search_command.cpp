/*
 * Answers search_symbol with a JSON object of symbol, description and, where known, borrow status.
 * It upper-cases the query and looks it up in three places in turn: the stored snapshot's
 * instruments, the broker's symbol suggestions, then the broker's instrument info. The first hit
 * is the answer. The snapshot lock is released before any broker call is made. A failed broker
 * task ends the search with an error, a failed or empty suggestion list falls through to the
 * instrument info, and a failed info call answers null.
 */
#include "commands/search_command.h"

#include "commands/broker_call.h"
#include "commands/commands.h"
#include "debug.h"
#include "diag.h"
#include "symbol_case.h"
#include "util/debug_text.h"
#include "util/json_writer.h"

namespace tallomir::commands {

namespace {

// A missing symbol or description becomes an empty string; the borrow status comes from the
// instrument's additional fields.
SymbolInfo info_of(const Instrument& instrument) {
    return SymbolInfo{instrument.symbol.value_or(""), instrument.description.value_or(""),
                      borrow_status_of(instrument.additional_fields)};
}

// Pass one: the stored symbol equals the query exactly; pass two: its upper case begins with the query.
const Instrument* local_match(const AppState& state, const std::string& query) {
    for (const Instrument& instrument : state.instruments) {
        if (instrument.symbol && *instrument.symbol == query) return &instrument;
    }
    for (const Instrument& instrument : state.instruments) {
        // The stored symbol is upper-cased here but not in the exact pass. For the query "AAPL", a
        // stored "aapl" therefore fails pass one and matches here. Among several prefix matches,
        // the first in snapshot order wins.
        if (instrument.symbol && upper_symbol(*instrument.symbol).starts_with(query)) return &instrument;
    }
    return nullptr;
}

// The suggestion named exactly as the query, else the first.
const SymbolSuggestion& chosen_suggestion(const std::vector<SymbolSuggestion>& suggestions, const std::string& query) {
    for (const SymbolSuggestion& suggestion : suggestions) {
        if (suggestion.name && *suggestion.name == query) return suggestion;
    }
    // Never reached with an empty list, because the caller answers an empty suggestion list before
    // choosing.
    return suggestions.front();
}

CommandResult found(const SymbolInfo& info) { return CommandResult::json(symbol_info_json(info)); }

}  // namespace

std::string symbol_info_json(const SymbolInfo& info) {
    std::string out;
    JsonObjectWriter writer(out);
    writer.field("symbol", info.symbol);
    writer.field("description", info.description);
    // With no borrow status the key is left out entirely rather than written as null.
    if (info.borrow_status) writer.field("borrow_status", *info.borrow_status);
    writer.close();
    return out;
}

std::optional<std::string> borrow_status_of(const std::optional<std::map<std::string, std::string>>& fields) {
    if (!fields) return std::nullopt;
    for (const auto& [key, value] : *fields) {
        // A std::map iterates in key order, so "first" means the alphabetically smallest matching
        // key. The value is compared exactly, so "True" gives "HTB".
        if (key.find("EASY_TO_BORROW") != std::string::npos) return value == "true" ? "ETB" : "HTB";
    }
    return std::nullopt;
}

CommandResult search_symbol(const CommandContext& ctx, const std::string& query) {
    GuiState& gui = *ctx.gui;
    const std::string upper = upper_symbol(query);
    {
        auto state = gui.state.lock();
        // There is no snapshot before a connect has stored one; the local lookup is then skipped.
        if (*state) {
            const AppState& snapshot = **state;
            if (debug_enabled()) {
                diag_line("[search] looking for '{}' in {} local instruments", upper, snapshot.instruments.size());
            }
            if (const Instrument* instrument = local_match(snapshot, upper)) {
                if (debug_enabled()) {
                    diag_line("[search] found locally: {} additionalFields={}", debug_text(instrument->symbol),
                              debug_text(instrument->additional_fields));
                }
                return found(info_of(*instrument));
            }
            if (debug_enabled()) diag_line("[search] not found locally, falling back to REST");
        }
    }

    auto broker = broker_handle(gui);
    if (!broker) return CommandResult::error("Not connected");

    // The broker handle and the upper-cased query are captured by value for the call's task. A
    // task_error means the task itself failed; error is the broker's own failure.
    auto search = run_broker_call([broker, upper] { return broker->search_symbol(upper); });
    if (search.task_error) return CommandResult::error(*search.task_error);
    if (search.error) {
        if (debug_enabled()) {
            diag_line("[search] /api/suggest failed: {}, trying /api/instruments/info", search.error->fmt());
        }
    } else if (search.value->empty()) {
        if (debug_enabled()) diag_line("[search] /api/suggest returned empty for '{}'", upper);
    } else {
        const SymbolSuggestion& suggestion = chosen_suggestion(*search.value, upper);
        if (debug_enabled()) diag_line("[search] /api/suggest found: {}", debug_text(suggestion.name));
        // Suggestions carry no additional fields, so an answer from here never has a borrow
        // status.
        return found(SymbolInfo{suggestion.name.value_or(""), suggestion.description.value_or(""), std::nullopt});
    }

    auto info = run_broker_call([broker, upper] { return broker->get_instrument_info(upper); });
    if (info.task_error) return CommandResult::error(*info.task_error);
    if (info.error) {
        if (debug_enabled()) diag_line("[search] REST get_instrument_info failed: {}", info.error->fmt());
        // An instrument the broker cannot describe answers null rather than an error.
        return CommandResult::null();
    }
    if (debug_enabled()) {
        diag_line("[search] REST instruments/info found: {} additionalFields={}", debug_text(info.value->symbol),
                  debug_text(info.value->additional_fields));
    }
    return found(info_of(*info.value));
}

}  // namespace tallomir::commands
