/*
 * Builds the display text of a CoreError once, at construction, from its kind, its detail and, for
 * the live-account guard, the paper-money flag; fmt() and what() then return that stored text.
 * Every kind but Order puts a fixed prefix before the detail, while Order text is shown bare.
 */
#include "error.h"

#include <fmt/format.h>

namespace tallomir {

namespace {

// Renders the flag as "None", "Some(true)" or "Some(false)", so the guard message reads
// "(paperMoney=None)" when no flag is known.
std::string optional_bool_debug(std::optional<bool> value) {
    if (!value) return "None";
    return *value ? "Some(true)" : "Some(false)";
}

std::string display_text(CoreError::Kind kind, const std::string& detail, std::optional<bool> paper_money) {
    switch (kind) {
    case CoreError::Kind::Config: return "config error: " + detail;
    case CoreError::Kind::Login: return "login failed: " + detail;
    case CoreError::Kind::Http: return "HTTP error: " + detail;
    case CoreError::Kind::WebSocket: return "WebSocket error: " + detail;
    case CoreError::Kind::Json: return "JSON error: " + detail;
    case CoreError::Kind::Io: return "IO error: " + detail;
    case CoreError::Kind::LiveAccountGuard:
        return fmt::format(
            "live account guard: account {} is not a paper account (paperMoney={}). Set allow_live = true to "
            "trade on live accounts.",
            detail, optional_bool_debug(paper_money));
    case CoreError::Kind::Order: return detail;
    }
    // Reached only for a value outside the enumerators; the detail is then shown bare.
    return detail;
}

}  // namespace

CoreError::CoreError(Kind kind, std::string detail, std::optional<bool> paper_money)
    : kind_(kind), detail_(std::move(detail)), paper_money_(paper_money),
      text_(display_text(kind_, detail_, paper_money_)) {}

CoreError CoreError::live_account_guard(std::string account_id, std::optional<bool> paper_money) {
    return {Kind::LiveAccountGuard, std::move(account_id), paper_money};
}

}  // namespace tallomir
