// Key presses as the hotkey configuration names them.

export const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta']);

// "Ctrl", "Alt", "Shift" in that order, then the key; single letters upper-cased. Null for a modifier
// pressed alone.
export function keyString(event) {
  if (MODIFIER_KEYS.has(event.key)) return null;
  const key = /^[a-z]$/i.test(event.key) ? event.key.toUpperCase() : event.key;
  const parts = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  parts.push(key);
  return parts.join('+');
}

// The Tab key, also with Shift in WebKitGTK, which names Shift+Tab (GDK's ISO_Left_Tab) "Unidentified".
export const isTabKey = (event) => event.key === 'Tab' || event.code === 'Tab';
