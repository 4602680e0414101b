#pragma once
// What a page command answers: its JSON result (as JSON text; "null" when it has none) or a plain error text.

#include <string>
#include <utility>

namespace tallomir::commands {

class CommandResult {
public:
    static CommandResult json(std::string json_text) { return CommandResult(true, std::move(json_text)); }
    static CommandResult null() { return CommandResult(true, "null"); }
    static CommandResult error(std::string text) { return CommandResult(false, std::move(text)); }

    bool ok() const { return ok_; }
    // The JSON text when ok, else the error text.
    const std::string& text() const { return text_; }

private:
    CommandResult(bool ok, std::string text) : ok_(ok), text_(std::move(text)) {}
    bool ok_;
    std::string text_;
};

}  // namespace tallomir::commands
