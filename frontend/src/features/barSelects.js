// The selectors of the toolbar and the order bar. They are chosen with the mouse; a letter typed
// while one still holds the focus would pick an option by its first letter (switching accounts on
// a `d`), so only the keys that work a selector stay with it.
import { MODIFIER_KEYS, isTabKey } from '../model/keys.js';
import { accountSelect } from './account.js';
import { typeSelect, tifSelect } from './orderBar.js';

const barSelects = new Set([accountSelect, typeSelect, tifSelect]);
const SELECTOR_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown', 'Enter', ' ']);

export function releaseBarSelect(event) {
  const focused = document.activeElement;
  if (!barSelects.has(focused) || SELECTOR_KEYS.has(event.key) || isTabKey(event) || MODIFIER_KEYS.has(event.key)) return;
  event.preventDefault();
  focused.blur();
}

// A selector chosen with the mouse gives the focus back, as buttons do, so hotkeys work at once.
export function wireBarSelects() {
  for (const select of barSelects) {
    select.addEventListener('pointerdown', () => { select.dataset.pointer = '1'; });
    select.addEventListener('keydown', () => { delete select.dataset.pointer; });
    select.addEventListener('change', () => {
      if (select.dataset.pointer) select.blur();
      delete select.dataset.pointer;
    });
  }
}
