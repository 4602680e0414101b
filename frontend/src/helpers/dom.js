// Small DOM helpers shared by every part of the page.

export const $ = (id) => document.getElementById(id);

// Writes only what differs: an unchanged text is no DOM mutation and no repaint. A new text replaces the
// text node rather than changing its data: WebKit lays out and paints a text node's data change a frame
// later than a replaced node, which would hold every quote back by a frame.
export function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

export function setClass(el, cls) {
  if (el.className !== cls) el.className = cls;
}

export function blurIfInside(container) {
  if (container.contains(document.activeElement)) document.activeElement.blur();
}

// A text in a box of fixed size, cut to it when longer: the whole text is on hover.
export function setCappedText(el, text) {
  el.textContent = text;
  if (text) el.title = text;
  else el.removeAttribute('title');
}
