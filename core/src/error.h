#pragma once
// The one error of all core operations. Core operations throw it; callers show it by its text.

#include <exception>
#include <optional>
#include <string>

namespace tallomir {

class CoreError : public std::exception {
public:
    enum class Kind { Config, Login, Http, WebSocket, Json, Io, LiveAccountGuard, Order };

    static CoreError config(std::string text) { return {Kind::Config, std::move(text)}; }
    static CoreError login(std::string text) { return {Kind::Login, std::move(text)}; }
    static CoreError http(std::string text) { return {Kind::Http, std::move(text)}; }
    static CoreError websocket(std::string text) { return {Kind::WebSocket, std::move(text)}; }
    static CoreError json(std::string text) { return {Kind::Json, std::move(text)}; }
    static CoreError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static CoreError live_account_guard(std::string account_id, std::optional<bool> paper_money);
    // An order command refused (before sending or by the broker): the text is shown as it is.
    static CoreError order(std::string text) { return {Kind::Order, std::move(text)}; }
    // An order command that may have been carried out: no answer, or one that says nothing. Shown as it is.
    static CoreError order_outcome_unknown(std::string text) {
        CoreError error{Kind::Order, std::move(text)};
        error.outcome_unknown_ = true;
        return error;
    }

    Kind kind() const { return kind_; }
    // The carried text (variants 1 to 6) or the account id (live-account guard).
    const std::string& detail() const { return detail_; }
    std::optional<bool> paper_money() const { return paper_money_; }
    // True when the broker may have acted on the command although it failed here.
    bool outcome_unknown() const { return outcome_unknown_; }

    // The display text that reaches the user, e.g. "HTTP error: {detail}".
    std::string fmt() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    CoreError(Kind kind, std::string detail, std::optional<bool> paper_money = std::nullopt);

    Kind kind_;
    std::string detail_;
    std::optional<bool> paper_money_;
    std::string text_;
    bool outcome_unknown_ = false;
};

}  // namespace tallomir
