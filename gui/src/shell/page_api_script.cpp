#include "shell/page_api_script.h"

#include <nlohmann/json.hpp>

namespace tallomir::shell {

const char* webkit_deliver_event_body() {
    return "const deliver = window[Symbol.for('tallomir.deliver')]; if (deliver) deliver(event, payload, form, list, path, revision); return true;";
}

const char* webkit_answer_call_body() {
    return "const answer = window[Symbol.for('tallomir.answer')]; if (answer) answer(call, envelope); return true;";
}

std::string reply_envelope(bool ok, const std::string& text) {
    if (ok && nlohmann::json::accept(text)) return R"({"ok":true,"value":)" + text + "}";
    if (ok) return reply_envelope(false, "The command gave an answer that is not JSON");
    return R"({"ok":false,"error":)" + nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

}  // namespace tallomir::shell
