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

export function listen(name, handler) {
  return Promise.resolve(nativeApi().listen(name, handler)).catch((e) => console.error(`Failed to listen to ${name}:`, e));
}
