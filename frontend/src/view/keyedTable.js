// A table whose rows are kept by key. A row and its button stay the same elements while their
// order or position is shown, so a click whose press and release straddle an update still lands,
// and an update that changes nothing writes nothing.
//
// Only the rows in or near the view are rendered: every key keeps a row element, but the others are empty
// and hidden, and a spacer above and below the body holds their height, so the scroll bar, the scroll
// position and the place of every row are those of a fully rendered table. A row's cells are made when a
// fit shows it, from the view its owner gives for its key, and dropped when a fit hides it: a rendered row
// costs the page's process kilobytes of elements and their script objects, an empty one a small element,
// which keeps ten thousand orders light.
import { $, setText, setClass } from '../helpers/dom.js';
import { ROW_HEIGHT_GUESS, rowsNearView, hiddenHeights, widenToFocus, nextButtonRow, placeOf, placeBounds, followPlace } from '../model/rowWindow.js';
import { followPointer, aimedAt, followsActingClick, nameRow } from './pointerAim.js';
import { setBarClickNote, clearBarClickNote } from './status.js';
import { isTabKey } from '../model/keys.js';

// viewOf(key, record) gives the view of the row of `key` (see drawRecord; null: none yet) when a fit renders
// it; onAction(arg) runs for a click on a row's button that the trader aimed at (see pointerAim.js); onClear()
// when the table is emptied.
export function keyedTable(bodyId, countId, emptyId, cellCount, viewOf, onAction, onClear = () => {}) {
  const table = { body: $(bodyId), count: $(countId), empty: $(emptyId), rows: new Map(), keys: [], needsFit: false, cellCount, viewOf, onAction, onClear };
  table.element = table.body.parentNode;
  table.place = null; // where the focused button went, while the focus waits there (see keepFocusInTable)
  table.view = table.body.closest('.section');
  table.spacerAbove = rowSpacer(table, table.body);
  table.spacerBelow = rowSpacer(table, table.body.nextSibling);
  table.typicalHeight = new Map(); // by row shape
  table.view.addEventListener('scroll', () => fitRowsToView(table), { passive: true });
  table.body.addEventListener('focusin', (event) => {
    enterInOrder(table, event); // first: the fit empties the row the focus came from
    fitRowsToView(table);
  });
  table.body.addEventListener('keydown', (event) => tabAcrossHiddenRows(table, event));
  table.element.addEventListener('keydown', (event) => keyAtPlace(table, event));
  table.element.addEventListener('focusout', (event) => leavePlace(table, event));
  followTabs();
  followPointer();
  new ResizeObserver(() => fitRowsToView(table)).observe(table.view);
  return table;
}

function rowSpacer(table, before) {
  const body = document.createElement('tbody');
  body.className = 'row-spacer';
  body.hidden = true;
  const cell = body.appendChild(document.createElement('tr')).appendChild(document.createElement('td'));
  cell.colSpan = table.cellCount;
  table.body.parentNode.insertBefore(body, before);
  return { body, cell, height: 0 };
}

function setSpacer(spacer, height) {
  if (spacer.height === height) return;
  spacer.height = height;
  spacer.cell.style.height = height + 'px';
  spacer.body.hidden = height === 0;
}

// What a row's height depends on: a note line, a button.
const hasNote = (record) => record.noteText !== '';
const rowShape = (record) => (hasNote(record) ? 'note' : '') + (record.hasButton ? '+button' : '');

function rowHeight(table, record) {
  if (record.height) return record.height;
  return table.typicalHeight.get(rowShape(record)) || (hasNote(record) ? 2 : 1) * ROW_HEIGHT_GUESS;
}

// Shows the rows near the view. Rows shown for the first time are measured, and the fit is made again
// when a measure differs from the guess it used.
export function fitRowsToView(table) {
  table.needsFit = false;
  for (let pass = 0; pass < 3; pass++) {
    const records = recordsOf(table);
    const heights = records.map((record) => rowHeight(table, record));
    let [first, last] = rowsNearView(heights, table.view.scrollTop, table.view.clientHeight);
    const at = focusedRow(table, records);
    [first, last] = widenToFocus(records.length, (i) => records[i].hasButton, at, first, last);
    // Scrolled far from the focused button: its row is emptied, and the focus waits at its place.
    if (at >= 0 && (at < first || at > last)) keepFocusInTable(table, placeOf(table.keys, at));

    const [above, below] = hiddenHeights(heights, first, last);
    const unmeasured = [];
    records.forEach((record, i) => {
      const shown = i >= first && i <= last;
      if (record.row.hidden === shown) record.row.hidden = !shown;
      if (shown && !record.cells) renderRow(table, table.keys[i], record);
      else if (!shown && record.cells) emptyRow(record);
      if (shown && !record.height) unmeasured.push(i);
    });
    setSpacer(table.spacerAbove, above);
    setSpacer(table.spacerBelow, below);
    let guessedWrong = false;
    for (const i of unmeasured) {
      const record = records[i];
      const height = record.row.getBoundingClientRect().height;
      if (height === 0) continue; // not laid out (a hidden page): measured when it is
      record.height = height;
      table.typicalHeight.set(rowShape(record), height);
      if (height !== heights[i]) guessedWrong = true;
    }
    if (!guessedWrong) return;
  }
}

// Tab and Shift+Tab from a row's button go to the next button of the table in its order, also when hidden
// rows stand between (a long run of filled orders), and Tab into a table from before it goes to its first
// button, Shift+Tab from after it to its last, wherever the table is scrolled: the view is moved to that
// button's row, which renders it, and the focus put on its button. Without a next button the key leaves the
// table as usual.
function tabAcrossHiddenRows(table, event) {
  if (!isTabKey(event) || event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented) return;
  const records = recordsOf(table);
  const at = focusedRow(table, records);
  if (at < 0) return;
  const target = nextButtonRow(records.length, (i) => records[i].hasButton, at, event.shiftKey ? -1 : 1);
  if (target < 0 || !records[target].row.hidden) return; // the browser finds a rendered button itself
  event.preventDefault();
  focusRowButton(table, records, target);
}

// The direction of the last Tab press, null when the focus last moved otherwise (a click, another key).
let tabbing = null;
let tabsFollowed = false;

function followTabs() {
  if (tabsFollowed) return;
  tabsFollowed = true;
  document.addEventListener('keydown', (event) => {
    tabbing = isTabKey(event) ? (event.shiftKey ? -1 : 1) : null;
  }, true);
  document.addEventListener('pointerdown', () => { tabbing = null; }, true);
}

function enterInOrder(table, event) {
  if (tabbing === null || table.element.contains(event.relatedTarget)) return;
  const records = recordsOf(table);
  const target = nextButtonRow(records.length, (i) => records[i].hasButton, tabbing > 0 ? -1 : records.length, tabbing);
  if (target < 0 || !records[target].row.hidden) return;
  focusRowButton(table, records, target);
}

function focusRowButton(table, records, target) {
  const heights = records.map((record) => rowHeight(table, record));
  const rowTop = heights.slice(0, target).reduce((sum, height) => sum + height, 0);
  const view = table.view;
  const bodyTop = table.body.parentNode.getBoundingClientRect().top - view.getBoundingClientRect().top + view.scrollTop +
    (table.body.parentNode.tHead ? table.body.parentNode.tHead.offsetHeight : 0);
  view.scrollTop = bodyTop + rowTop + heights[target] / 2 - view.clientHeight / 2;
  fitRowsToView(table);
  records[target].button.focus();
}

const recordsOf = (table) => table.keys.map((key) => table.rows.get(key));

// The row holding the focus, -1 for none.
function focusedRow(table, records = recordsOf(table)) {
  const focused = document.activeElement;
  if (!focused || !table.body.contains(focused)) return -1;
  return records.findIndex((record) => record.row.contains(focused));
}

// A focused button that goes (its row left, or its order ended) leaves the focus in its table, at its place,
// on no button: Enter and Space then press nothing, and Tab and Shift+Tab go on from that place (keyAtPlace).
// Left to itself, WebKitGTK drops it to the page, and the next Shift+Tab went to what stands before the table
// (the order bar's SEND, the last Close above the orders), where Space sent an order never aimed at.
function keepFocusInTable(table, place) {
  table.place = place;
  table.element.tabIndex = -1;
  table.element.focus({ preventScroll: true });
}

// The place of the focused row when the rows kept (`wanted`) are not to hold it; null otherwise.
function lostFocusPlace(table, wanted) {
  const at = focusedRow(table);
  return at >= 0 && !wanted.has(table.keys[at]) ? placeOf(table.keys, at) : null;
}

// After the rows were arranged: the focus of a row that left waits at its place; a place the focus waits at
// already follows the rows around it.
function followTheFocus(table, lost) {
  if (lost !== null) keepFocusInTable(table, followPlace(table.keys, lost));
  else if (table.place !== null) table.place = followPlace(table.keys, table.place);
}

// Keys while the focus waits at a place. Every key still reaches the page's key routing, so a hotkey works
// as it does on a row's button.
function keyAtPlace(table, event) {
  if (event.target !== table.element || table.place === null || event.defaultPrevented) return;
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault(); // nothing to press, and the list must not scroll
    return;
  }
  if (!isTabKey(event) || event.ctrlKey || event.altKey || event.metaKey) return;
  const records = recordsOf(table);
  const hasButton = (i) => records[i].hasButton;
  const [prev, next] = placeBounds(table.keys, table.place);
  const target = event.shiftKey ? nextButtonRow(records.length, hasButton, prev + 1, -1) : nextButtonRow(records.length, hasButton, next - 1, 1);
  if (target >= 0) {
    event.preventDefault();
    const record = records[target];
    if (record.button && !record.row.hidden) record.button.focus();
    else focusRowButton(table, records, target);
    return;
  }
  // No button that way: the key leaves the table. Backwards the browser goes from the table to what stands
  // before it; forwards it would go into the table, so it goes on from the table's last button instead.
  if (!event.shiftKey) {
    const buttons = table.body.querySelectorAll('button');
    if (buttons.length) buttons[buttons.length - 1].focus({ preventScroll: true });
  }
}

// The focus leaves the place for good, unless the window itself lost it: then it comes back here.
function leavePlace(table, event) {
  if (event.target !== table.element || !document.hasFocus()) return;
  table.place = null;
  table.element.removeAttribute('tabindex');
}

export function clearTable(table) {
  const lost = lostFocusPlace(table, new Set());
  table.body.replaceChildren();
  table.rows.clear();
  table.keys = [];
  followTheFocus(table, lost);
  fitRowsToView(table);
  table.onClear();
  setText(table.count, '0');
  table.empty.classList.remove('hidden');
}

// A new row starts hidden and empty: the next fit renders it if it is in view, so rows far from the view
// never get cells at all. `noteText` and `hasButton` are its view's shape, kept while it is empty.
export function newRecord(table) {
  const row = document.createElement('tr');
  row.hidden = true;
  return { row, cells: null, texts: null, notes: null, classes: null, button: null, actionArg: null, noteText: '', hasButton: false, height: 0 };
}

function renderRow(table, key, record) {
  nameRow(record.row, table, key); // only a rendered row has a button to aim at
  const cells = [];
  for (let i = 0; i < table.cellCount; i++) cells.push(record.row.appendChild(document.createElement('td')));
  Object.assign(record, { cells, texts: [], notes: cells.map(() => ''), classes: cells.map(() => '') });
  const view = table.viewOf(key, record);
  if (view) fillRow(table, record, view);
}

function emptyRow(record) {
  record.row.replaceChildren();
  Object.assign(record, { cells: null, texts: null, notes: null, classes: null, button: null });
}

// A cell's text with an optional note on a line of its own under it (the whole note on hover).
function fillCell(cell, text, note) {
  cell.textContent = text;
  if (!note) {
    cell.removeAttribute('title');
    return;
  }
  const line = document.createElement('span');
  line.className = 'cell-note';
  line.textContent = note;
  cell.appendChild(line);
  cell.title = note;
}

// A view is { rowClass, cells: [[text, class, note?], ...] without the action cell, action: null or
// { label, cls, arg } }. A row that is not rendered only takes note of what its height depends on.
export function drawRecord(table, record, view) {
  setClass(record.row, view.rowClass);
  const noteText = view.cells.reduce((text, [, , note = ''], i) => (note ? `${text}${i}:${note}\n` : text), '');
  const hasButton = Boolean(view.action);
  if (noteText !== record.noteText || hasButton !== record.hasButton) {
    record.height = 0; // a note line changes the row's height, and so does a button
    table.needsFit = true;
    record.noteText = noteText;
    record.hasButton = hasButton;
  }
  if (record.cells) fillRow(table, record, view);
}

function fillRow(table, record, view) {
  view.cells.forEach(([text, cls, note = ''], i) => {
    if (record.texts[i] !== text || record.notes[i] !== note) {
      fillCell(record.cells[i], text, note);
      record.texts[i] = text;
      record.notes[i] = note;
    }
    if (record.classes[i] !== cls) record.cells[i].className = record.classes[i] = cls;
  });
  const actionCell = record.cells[table.cellCount - 1];
  setClass(actionCell, 'act');
  const action = view.action;
  if (action && (!record.button || record.button.className !== action.cls)) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = action.cls;
    button.textContent = action.label;
    button.addEventListener('click', (event) => clickRowButton(table, record, button, event));
    actionCell.replaceChildren(button);
    record.button = button;
  } else if (!action && record.button) {
    const focused = record.button === document.activeElement;
    actionCell.replaceChildren();
    record.button = null;
    if (focused) keepFocusInTable(table, placeOf(table.keys, table.keys.findIndex((key) => table.rows.get(key) === record)));
  }
  record.actionArg = action ? action.arg : null;
}

// A click on a row's button acts when the trader aimed at the row (see pointerAim.js); else it says that it sent
// nothing, unless it is a later click of a double-click whose first acted: the status line tells what that did.
function clickRowButton(table, record, button, event) {
  if (aimedAt(record.row, event)) {
    clearBarClickNote();
    table.onAction(record.actionArg);
  } else if (!followsActingClick(event)) {
    setBarClickNote(`Nothing was sent: the list moved under the pointer; move it onto the ${button.textContent} you mean`);
  }
}

// Puts the records of `keys` into the body in that order, moving only rows that are out of place,
// and drops the rows of keys no longer shown.
export function arrangeRows(table, keys) {
  if (keys.length !== table.keys.length || keys.some((key, i) => key !== table.keys[i])) table.needsFit = true;
  const wanted = new Set(keys);
  const lost = lostFocusPlace(table, wanted);
  const focused = table.body.contains(document.activeElement) ? document.activeElement : null;
  table.keys = keys;
  for (const [key, record] of table.rows) {
    if (!wanted.has(key)) {
      record.row.remove();
      table.rows.delete(key);
    }
  }
  let next = table.body.firstChild;
  for (const key of keys) {
    const row = table.rows.get(key).row;
    if (row === next) next = next.nextSibling;
    else table.body.insertBefore(row, next);
  }
  // A row moved is taken out and put back, and the browser drops the focus of its button on the way.
  if (lost === null && focused !== null && focused.isConnected && document.activeElement !== focused) {
    tabbing = null; // not a Tab into the table
    focused.focus({ preventScroll: true });
  }
  followTheFocus(table, lost);
}

export function showCount(table, count) {
  setText(table.count, String(count));
  table.empty.classList.toggle('hidden', count > 0);
}
