// The window's transport: a call goes to WebKit's script-message handler "tallomir" as
// {"command","args","call"}, `call` naming it uniquely for this page load. The shell replies to the message
// either with the answer itself (a call it refuses or answers at once) or with null, and then answers later
// by calling the function kept under Symbol.for("tallomir.answer") with the call's name and the answer.
// An answer is a JSON envelope {"ok":true,"value":...}, {"ok":false,"error":"..."}, or for an order whose
// outcome is not known {"ok":false,"error":"...","outcome":"unknown"} (see rejectionOf). A page that has left
// never sees its answers: the next page's calls have other names. The shell delivers events by calling the
// function kept under Symbol.for("tallomir.deliver"). A call's promise carries `taken`, settled once the
// shell has replied to the message: it has taken the call.
{
  const calls = new Map();
  const pageName = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join('');
  let lastCall = 0;
  const settle = (call, text) => {
    const waiting = calls.get(call);
    if (!waiting) return;
    calls.delete(call);
    try {
      const envelope = JSON.parse(text);
      if (envelope.ok) waiting.resolve(envelope.value === undefined ? null : envelope.value);
      else waiting.reject(rejectionOf(envelope));
    } catch (error) {
      waiting.reject(error);
    }
  };
  const deliver = installTallomirPageApi((command, args) => {
    let taken;
    const answer = new Promise((resolve, reject) => {
      lastCall += 1;
      const call = `${pageName}.${lastCall}`;
      calls.set(call, { resolve, reject });
      taken = window.webkit.messageHandlers.tallomir.postMessage(JSON.stringify({ command, args, call })).then(
        (text) => { if (typeof text === 'string') settle(call, text); },
        (error) => { if (calls.delete(call)) reject(error); });
    });
    answer.taken = taken;
    return answer;
  });
  Object.defineProperty(window, Symbol.for('tallomir.deliver'), { value: deliver });
  Object.defineProperty(window, Symbol.for('tallomir.answer'), { value: settle });
}
