#include "page_host.h"

namespace tallomir::test {

// The same API as the GTK window's, over a WebSocket. Messages: the page sends {id, command, args}; the host
// answers {id, ok, value} or {id, ok:false, error}, and sends events as {event, payload} and a close request
// as {close: true} (recorded in window.__TALLOMIR_CLOSED__, since a test's browser window stays open).
const char* websocket_page_api_script() {
    return R"JS((() => {
  'use strict';
  if (window.__TALLOMIR__) return;
  const socket = new WebSocket(`ws://${location.host}/__tallomir_ws`);
  const opened = new Promise((resolve, reject) => {
    socket.addEventListener('open', () => resolve());
    socket.addEventListener('error', () => reject('The native side cannot be reached'));
  });
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let listening = null;
  const call = (command, args) => opened.then(() => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    socket.send(JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args }));
  }));
  socket.addEventListener('message', (message) => {
    const data = JSON.parse(message.data);
    if (typeof data.id === 'number') {
      const waiter = pending.get(data.id);
      if (!waiter) return;
      pending.delete(data.id);
      if (data.ok) waiter.resolve(data.value === undefined ? null : data.value);
      else waiter.reject(data.error);
    } else if (typeof data.event === 'string') {
      const set = listeners.get(data.event);
      if (!set) return;
      for (const handler of Array.from(set)) {
        try { handler({ event: data.event, payload: data.payload }); } catch (error) { console.error(error); }
      }
    } else if (data.close) {
      window.__TALLOMIR_CLOSED__ = true;
    }
  });
  socket.addEventListener('close', () => {
    for (const waiter of pending.values()) waiter.reject('The native side has gone');
    pending.clear();
  });
  const api = {
    invoke(command, args) { return call(command, args); },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (e) => handler(e);
      listeners.get(name).add(entry);
      if (listening === null) listening = call('__tallomir_listen__', {});
      return listening.then(() => () => { const set = listeners.get(name); if (set) set.delete(entry); });
    },
  };
  Object.defineProperty(window, '__TALLOMIR__', { value: Object.freeze(api), enumerable: true });
})();
)JS";
}

}  // namespace tallomir::test
