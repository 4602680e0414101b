#pragma once
// What a page command answers: its JSON result (as JSON text; "null" when it has none), a plain error text, or
// the text of an order command whose outcome is not known (the broker may have carried it out).

#include <string>
#include <utility>

namespace tallomir::commands {

class CommandResult {
public:
    enum class Kind { Json, Error, UnknownOutcome };

    static CommandResult json(std::string json_text) { return CommandResult(Kind::Json, std::move(json_text)); }
    static CommandResult null() { return CommandResult(Kind::Json, "null"); }
    static CommandResult error(std::string text) { return CommandResult(Kind::Error, std::move(text)); }
    // Not an error for the page: it must not read as a refusal, after which a trader would send again.
    static CommandResult outcome_unknown(std::string text) {
        return CommandResult(Kind::UnknownOutcome, std::move(text));
    }

    Kind kind() const { return kind_; }
    bool ok() const { return kind_ == Kind::Json; }
    // The JSON text when ok, else the error or unknown outcome's text.
    const std::string& text() const { return text_; }

private:
    CommandResult(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace tallomir::commands
