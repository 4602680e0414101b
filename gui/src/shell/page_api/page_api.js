// The page API, the same for every transport (the window, the test host's WebSocket, the page tests' shim):
//   window.__TALLOMIR__ = { invoke(command, args) -> Promise, listen(event, handler) -> Promise<unlisten> }
// A transport calls installTallomirPageApi(call), `call(command, args)` being its way to the native side
// (a Promise of the answer's value), and hands each event to the `deliver` it returns. The promise `invoke`
// gives is the transport's: where it carries `taken`, a promise settled once the native side has taken the
// call, a caller can draw what it shows for the call after that.
//
// How an event arrives: deliver(event, payload, form, list, path, revision), `payload` being JSON text.
//   "whole"  the payload is the whole event.
//   "sent"   the payload holds null at `path` (keys joined by '.', e.g. "state.orders"); `list` is the JSON
//            text of the list that goes there, whose revision is `revision`. The page keeps the list as
//            this event's kept list.
//   "kept"   as "sent", without the text: the kept list is the one. A kept list of another revision means
//            an earlier delivery was lost; this delivery then fails, and the native side sends the list
//            with the next one.
// Who decides (gui/src/shell/page_event_queue.h): a latest-only event's list is kept when its revision is
// the one the page got with the event's last delivery; a failed delivery or a new page forgets that. The
// revision is the core's AppState::orders_revision(), a new number whenever the order list changes. Two
// undelivered states of the same scope (account) combine into the newer one, their lists joined by the
// page's order key (order chain id, else order id), the newer item winning; the join carries the newer
// revision, which is sound because the page keeps orders by that key.
// The same list object then comes in every payload until it changes: handlers must not change a payload.
// A handler gets { event, payload } and, for an event with a list, `listRevision` (a decimal string).
//
// How a call fails: a refused call rejects with its error text. An order command whose outcome is not known
// (the broker may have carried it out) rejects with an Error of that text whose `outcomeUnknown` is true, so
// that the page can tell it from a refusal and still read its text as `message`. A transport makes the
// rejection from the answer's `error` and `outcome` ("unknown" for the latter) with rejectionOf.
const rejectionOf = (answer) => (answer.outcome === 'unknown'
  ? Object.assign(new Error(answer.error), { outcomeUnknown: true })
  : answer.error);

// No eval, no new Function, no string timers: the content security policy forbids them in this page.
const installTallomirPageApi = (call) => {
  const listeners = new Map();
  let listening = null;
  const api = {
    invoke(command, args) {
      return call(String(command), args === undefined ? {} : args);
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (e) => handler(e);
      listeners.get(name).add(entry);
      if (listening === null) listening = call('__tallomir_listen__', {});
      return listening.then(() => () => { const set = listeners.get(name); if (set) set.delete(entry); });
    },
  };
  const keptLists = new Map(); // event -> { revision, list }
  const place = (payload, path, list) => {
    const keys = path.split('.');
    let at = payload;
    for (const key of keys.slice(0, -1)) at = at[key];
    at[keys[keys.length - 1]] = list;
  };
  const deliver = (event, payloadText, form, listText, path, revision) => {
    let kept = null;
    if (form === 'sent') {
      kept = { revision: String(revision), list: JSON.parse(listText) };
      keptLists.set(event, kept);
    } else if (form === 'kept') {
      kept = keptLists.get(event);
      if (!kept || kept.revision !== String(revision)) {
        keptLists.delete(event);
        throw new Error(`tallomir: list ${revision} of "${event}" is not kept`);
      }
    } else if (form !== 'whole') {
      throw new Error(`tallomir: unknown delivery form "${form}"`);
    }
    const set = listeners.get(event);
    if (!set) return;
    const payload = JSON.parse(payloadText);
    const message = { event, payload };
    if (kept !== null) {
      place(payload, path, kept.list);
      message.listRevision = kept.revision;
    }
    for (const handler of Array.from(set)) {
      try { handler(message); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, '__TALLOMIR__', { value: Object.freeze(api), enumerable: true });
  return deliver;
};
