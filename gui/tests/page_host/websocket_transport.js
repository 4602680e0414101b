// The test host's transport: the same page API over a WebSocket. The page sends {id, command, args}; the
// host answers {id, ok, value}, {id, ok:false, error} or, for an order whose outcome is not known,
// {id, ok:false, error, outcome:"unknown"} (see rejectionOf), sends an event as {event, payload, form, list,
// path, revision} (the arguments of deliver, texts as JSON strings) and a close request as {close: true}
// (recorded in window.__TALLOMIR_CLOSED__, since a test's browser window stays open). A delivery that
// fails is reported back as {failed: event}, as the window's call fails.
const tallomirSocket = new WebSocket(`ws://${location.host}/__tallomir_ws`);
const tallomirOpened = new Promise((resolve, reject) => {
  tallomirSocket.addEventListener('open', () => resolve());
  tallomirSocket.addEventListener('error', () => reject('The native side cannot be reached'));
});
const tallomirPending = new Map();
let tallomirNextId = 1;
const tallomirDeliver = installTallomirPageApi((command, args) => tallomirOpened.then(() => new Promise((resolve, reject) => {
  const id = tallomirNextId++;
  tallomirPending.set(id, { resolve, reject });
  tallomirSocket.send(JSON.stringify({ id, command, args }));
})));
tallomirSocket.addEventListener('message', (message) => {
  const data = JSON.parse(message.data);
  if (typeof data.id === 'number') {
    const waiter = tallomirPending.get(data.id);
    if (!waiter) return;
    tallomirPending.delete(data.id);
    if (data.ok) waiter.resolve(data.value === undefined ? null : data.value);
    else waiter.reject(rejectionOf(data));
  } else if (typeof data.event === 'string') {
    try {
      tallomirDeliver(data.event, data.payload, data.form, data.list, data.path, data.revision);
    } catch (error) {
      console.error(error);
      tallomirSocket.send(JSON.stringify({ failed: data.event }));
    }
  } else if (data.close) {
    window.__TALLOMIR_CLOSED__ = true;
  }
});
tallomirSocket.addEventListener('close', () => {
  for (const waiter of tallomirPending.values()) waiter.reject('The native side has gone');
  tallomirPending.clear();
});
