// The window's transport: calls go through WebKit's script-message handler "tallomir" and come back as a
// JSON envelope {"ok":true,"value":...} or {"ok":false,"error":"..."}; the shell delivers events by calling
// the function kept under Symbol.for("tallomir.deliver").
const tallomirDeliver = installTallomirPageApi((command, args) => {
  const unwrap = (text) => {
    const envelope = JSON.parse(text);
    if (envelope.ok) return envelope.value === undefined ? null : envelope.value;
    throw envelope.error;
  };
  return window.webkit.messageHandlers.tallomir.postMessage(JSON.stringify({ command, args })).then(unwrap);
});
Object.defineProperty(window, Symbol.for('tallomir.deliver'), { value: tallomirDeliver });
