/*
 * Supplies the JavaScript function bodies that hand an event or an answer to the page's API, and
 * wraps a command's answer text in the JSON envelope the page reads.
 */
#include "shell/page_api_script.h"

#include <nlohmann/json.hpp>

namespace tallomir::shell {

const char* webkit_deliver_event_body() {
    return "const deliver = window[Symbol.for('tallomir.deliver')]; if (deliver) deliver(event, payload, form, list, path, revision); return true;";
}

const char* webkit_answer_call_body() {
    return "const answer = window[Symbol.for('tallomir.answer')]; if (answer) answer(call, envelope); return true;";
}

std::string reply_envelope(Answer answer, const std::string& text) {
    if (answer == Answer::Value && nlohmann::json::accept(text)) return R"({"ok":true,"value":)" + text + "}";
    // An answer that does not parse as JSON becomes a refusal, so the page never receives a broken
    // envelope.
    if (answer == Answer::Value) return reply_envelope(Answer::Refusal, "The command gave an answer that is not JSON");
    // The text is written as a JSON string; bytes that are not UTF-8 are replaced instead of
    // throwing.
    const std::string error = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (answer == Answer::UnknownOutcome) return R"({"ok":false,"error":)" + error + R"(,"outcome":"unknown"})";
    return R"({"ok":false,"error":)" + error + "}";
}

}  // namespace tallomir::shell
