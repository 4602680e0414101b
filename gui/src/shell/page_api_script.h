#pragma once
// The page API that the GTK window injects at document start:
//   window.__TALLOMIR__ = { invoke(command, args) -> Promise, listen(event, handler) -> Promise<unlisten> }
// Calls go through WebKit's script-message handler "tallomir" and come back as a JSON envelope
// {"ok":true,"value":...} or {"ok":false,"error":"..."}; events arrive as a call of a function that the
// script keeps under Symbol.for("tallomir.deliver"), with the event name, the payload's JSON text and,
// for a payload whose keyed list goes apart, the list's JSON text ("" for the list the page holds).

#include <string>

namespace tallomir::shell {

inline constexpr const char* kMessageHandlerName = "tallomir";
// The call a page makes (by `listen`) to say that it listens; answered by the shell itself.
inline constexpr const char* kListenCommand = "__tallomir_listen__";

const char* webkit_page_api_script();

// The function body that delivers one event. Its arguments: `event`, `payload`, `form` ("whole": the
// payload holds its list; "sent": the list is `list`; "held": the page holds the list) and `list`.
const char* webkit_deliver_event_body();

// {"ok":true,"value":<json>} or {"ok":false,"error":"<text>"}.
std::string reply_envelope(bool ok, const std::string& text);

}  // namespace tallomir::shell
