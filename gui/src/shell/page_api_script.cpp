#include "shell/page_api_script.h"

#include <nlohmann/json.hpp>

namespace tallomir::shell {

// No eval, no new Function, no string timers: the content security policy forbids them in this page.
const char* webkit_page_api_script() {
    return R"JS((() => {
  'use strict';
  if (window.__TALLOMIR__) return;
  const post = (message) => window.webkit.messageHandlers.tallomir.postMessage(JSON.stringify(message));
  const unwrap = (text) => {
    const envelope = JSON.parse(text);
    if (envelope.ok) return envelope.value === undefined ? null : envelope.value;
    throw envelope.error;
  };
  const listeners = new Map();
  let listening = null;
  const api = {
    invoke(command, args) {
      return post({ command: String(command), args: args === undefined ? {} : args }).then(unwrap);
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (e) => handler(e);
      listeners.get(name).add(entry);
      if (listening === null) listening = post({ command: '__tallomir_listen__', args: {} }).then(unwrap);
      return listening.then(() => () => { const set = listeners.get(name); if (set) set.delete(entry); });
    },
  };
  // An event's list that the shell sends apart from the payload, and only when it changed; the payload
  // holds the mark in its place. The same list object then comes in every payload until it changes:
  // handlers must not change a payload.
  const LIST_MARK = '\u0000tallomir:list';
  const heldLists = new Map();
  const deliver = (event, payloadText, listText) => {
    const split = typeof listText === 'string';
    if (split && listText !== '') heldLists.set(event, JSON.parse(listText));
    else if (split && !heldLists.has(event)) throw new Error(`tallomir: no list held for "${event}"`);
    const set = listeners.get(event);
    if (!set) return;
    const list = heldLists.get(event);
    const payload = split ? JSON.parse(payloadText, (key, value) => (value === LIST_MARK ? list : value)) : JSON.parse(payloadText);
    for (const handler of Array.from(set)) {
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, Symbol.for('tallomir.deliver'), { value: deliver });
  Object.defineProperty(window, '__TALLOMIR__', { value: Object.freeze(api), enumerable: true });
})();
)JS";
}

const char* webkit_deliver_event_body() {
    return "const deliver = window[Symbol.for('tallomir.deliver')]; if (deliver) deliver(event, payload, form === 'whole' ? null : form === 'held' ? '' : list); return true;";
}

std::string reply_envelope(bool ok, const std::string& text) {
    if (ok && nlohmann::json::accept(text)) return R"({"ok":true,"value":)" + text + "}";
    if (ok) return reply_envelope(false, "The command gave an answer that is not JSON");
    return R"({"ok":false,"error":)" + nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

}  // namespace tallomir::shell
