// The page reaches the native side only through window.__TALLOMIR__ (invoke a command, listen to an event).

export const nativeApi = () => window.__TALLOMIR__;

// Always a promise, also when the transport throws at once.
export function invoke(command, args) {
  try {
    return Promise.resolve(nativeApi().invoke(command, args === undefined ? {} : args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// Invokes a command and runs `draw` once the native side has taken the call, unless its answer came first
// (at once where the transport does not say when: see `taken` in the page API). The call then goes out
// before the page's process starts the drawing, which would hold it up on its way; the same as the answer.
export function invokeDrawingAfter(command, args, draw) {
  const answer = invoke(command, args);
  let answered = false;
  answer.then(() => { answered = true; }, () => { answered = true; });
  return Promise.resolve(answer.taken).then(() => { if (!answered) draw(); }).then(() => answer);
}

export function listen(name, handler) {
  return Promise.resolve(nativeApi().listen(name, handler)).catch((e) => console.error(`Failed to listen to ${name}:`, e));
}
