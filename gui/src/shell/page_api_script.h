#pragma once
// The page API that the GTK window injects at document start: gui/src/shell/page_api/page_api.js (which
// also tells how events and their lists arrive) over webkit_transport.js, embedded at build time.

#include "shell/invoke.h"

#include <string>

namespace tallomir::shell {

inline constexpr const char* kMessageHandlerName = "tallomir";
// The call a page makes (by `listen`) to say that it listens; answered by the shell itself.
inline constexpr const char* kListenCommand = "__tallomir_listen__";

const char* webkit_page_api_script();

// The function body that delivers one event: page_api.js's deliver with the arguments `event`, `payload`,
// `form`, `list`, `path` and `revision`.
const char* webkit_deliver_event_body();

// The function body that answers one page call: webkit_transport.js's answer with the arguments `call` (the
// page's name for the call) and `envelope` (a reply_envelope).
const char* webkit_answer_call_body();

// {"ok":true,"value":<json>}, {"ok":false,"error":"<text>"}, or for an unknown outcome
// {"ok":false,"error":"<text>","outcome":"unknown"}.
std::string reply_envelope(Answer answer, const std::string& text);

}  // namespace tallomir::shell
