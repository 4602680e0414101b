// Which table row the trader aimed the pointer at. A row that leaves or arrives above a still pointer moves
// another row's button under it, and a trader who clicks again because nothing seemed to happen would press
// a button he never pointed at (the close of another position, the cancel of another order). So a click on
// a row's button acts only on the row that was under the pointer when the pointer last changed place.
//
// The engines send mouse events of their own when the content under a still pointer changes, so that hover
// follows (over and out at once in Chromium, at the next press in WebKitGTK; a move too, in some cases):
// those come at the same place on the screen, so the place, not the arrival of an event, tells a move.

// The pointer's screen position at its last change of place, and the row under it then (null: none).
let aim = null;

// What each table row shows, by its element: its table and its key there. A row that was redrawn (the list
// emptied and filled again) is the same row as long as it shows the same key.
const rowKeys = new WeakMap();

export function nameRow(row, table, key) {
  rowKeys.set(row, { table, key });
}

function sameRow(a, b) {
  if (a === b) return true;
  const [x, y] = [rowKeys.get(a), rowKeys.get(b)];
  return x !== undefined && y !== undefined && x.table === y.table && x.key === y.key;
}

function follow(event) {
  if (aim !== null && aim.x === event.screenX && aim.y === event.screenY) return;
  const target = event.target instanceof Element ? event.target : null;
  aim = { x: event.screenX, y: event.screenY, row: target ? target.closest('tr') : null };
}

let following = false;

// Starts following the pointer over the whole page (once, whatever the number of tables).
export function followPointer() {
  if (following) return;
  following = true;
  // Capture: the aim is up to date before any handler of the press itself runs. A press counts as a move
  // too, for a pointer whose last move the page never saw. Mouse events both: a pointer event's place may
  // have a fraction that the mouse event's lacks, which would read as a move.
  document.addEventListener('mousemove', follow, true);
  document.addEventListener('mousedown', follow, true);
}

// Whether a click on the button of `row` is the trader's aim: a click from the keyboard (Enter or Space on
// the focused button, detail 0) always is; a pointer's click only on the row it was moved onto.
export function aimedAt(row, click) {
  if (click.detail === 0) return true;
  return aim !== null && aim.row !== null && sameRow(aim.row, row);
}
