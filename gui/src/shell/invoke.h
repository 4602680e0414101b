#pragma once
// One call of the page into the native side, and the one-shot answer that goes back to it.

#include "shell/app_handle.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace tallomir::shell {

// How a page call ends: with its value, refused, or failed with an outcome that is not known (an order the
// broker may have carried out), which the page must not show as a refusal.
enum class Answer { Value, Refusal, UnknownOutcome };

// The answer channel of one page call. Copyable; the first answer reaches the page and later ones are
// ignored. A call whose every copy is dropped unanswered is refused, so no page promise hangs.
class InvokeReply {
public:
    // `sink(Answer::Value, json_text)` resolves, any other answer rejects with its text; it may be called on
    // any thread.
    using Sink = std::function<void(Answer answer, std::string text)>;

    explicit InvokeReply(Sink sink);

    void resolve(std::string json_text) const;
    void reject(std::string error_text) const;
    void reject_outcome_unknown(std::string error_text) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct InvokeMessage {
    std::string command;
    nlohmann::json args = nlohmann::json::object();  // the page's argument object
    std::string window;                              // label of the calling window
    AppHandle app;
    InvokeReply reply;
};

// Gives true when it took the message (it then answers through `reply`), false when the command is unknown.
using InvokeHandler = std::function<bool(InvokeMessage&& message)>;

// The shell's answer to a command that no handler took.
std::string command_not_found_text(const std::string& command);

}  // namespace tallomir::shell
