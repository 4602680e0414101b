// Plain value helpers: numbers, texts read from boxes, failure texts.

export const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

// Commands reject with their plain error text, or an order whose outcome is not known with an Error of that
// text (see rejectionOf in the page API); anything else is reduced to a readable text.
export function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// A failure's text after its prefix; a text that already starts with the prefix (the native side
// words some failures the same way) is not prefixed twice.
export function failure(prefix, e) {
  const text = errText(e);
  return text.startsWith(prefix) ? text : prefix + text;
}

// A decimal number from a text box; the empty text is not a number.
export function readDecimal(text) {
  const t = String(text).trim();
  return t === '' ? NaN : Number(t);
}

export const textOf = (v) => (v === null || v === undefined ? '' : String(v));
