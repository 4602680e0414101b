// Which table row the trader aimed the pointer at. A row that leaves or arrives above the pointer moves another
// row's button under it, and a trader who clicks again because nothing seemed to happen, or whose hand moved the
// mouse a pixel or two on the way, would press a button he never pointed at (the close of another position, the
// cancel of another order). So a click on a row's button acts only on a row the pointer was moved onto. A row
// that came under the pointer is not one until the pointer has clearly gone to it: left it and come back, or
// moved farther from where it was when the row came than two clicks of one double-click may lie apart. And the
// later clicks of a double-click act on no other row than its first did.
//
// A row came under the pointer, rather than the pointer going to it, when what lies at the pointer's last place
// is no longer the row that lay there: the rows moved (or the list scrolled), not the pointer. That is asked of
// the page only when the pointer is found over another row than before, so a move within a row costs no layout.
//
// The engines send mouse events of their own when the content under a still pointer changes, so that hover
// follows (over and out at once in Chromium, at the next press in WebKitGTK; a move too, in some cases): those
// come at the same place on the screen, where the rows moved, and are read as any other.

// How far apart (in px, on either axis) GTK takes two presses for one double-click (gtk-double-click-distance):
// a hand's moves within it are no aim.
const DOUBLE_CLICK_DISTANCE = 5;

// The pointer at the last mouse event: its place on the screen and in the page, and the row under it (null: none).
let last = null;
// The row that came under the pointer and has not been aimed at since, and the pointer's screen place then.
let cameUnder = null;
// The row that the first click of the latest run of clicks was for, and whether that click acted.
let firstClick = { row: null, acted: false };

// What each table row shows, by its element: its table and its key there. A row that was redrawn (the list
// emptied and filled again) is the same row as long as it shows the same key.
const rowKeys = new WeakMap();

export function nameRow(row, table, key) {
  rowKeys.set(row, { table, key });
}

function sameRow(a, b) {
  if (a === b) return true;
  if (a === null || b === null) return false;
  const [x, y] = [rowKeys.get(a), rowKeys.get(b)];
  return x !== undefined && y !== undefined && x.table === y.table && x.key === y.key;
}

const rowOf = (target) => (target instanceof Element ? target.closest('tr') : null);

const near = (event, place) => Math.abs(event.screenX - place.x) <= DOUBLE_CLICK_DISTANCE &&
  Math.abs(event.screenY - place.y) <= DOUBLE_CLICK_DISTANCE;

function follow(event) {
  const row = rowOf(event.target);
  if (last !== null && !sameRow(row, last.row)) {
    // Over another row than at the last event: the pointer went there, unless the rows moved under it.
    const rowsMoved = !sameRow(rowOf(document.elementFromPoint(last.clientX, last.clientY)), last.row);
    cameUnder = row !== null && rowsMoved ? { row, x: last.screenX, y: last.screenY } : null;
  }
  if (cameUnder !== null && !near(event, cameUnder)) cameUnder = null;
  last = { screenX: event.screenX, screenY: event.screenY, clientX: event.clientX, clientY: event.clientY, row };
}

// The first click of a run (detail 1) names the row that the run's later clicks may act on.
function noteFirstClick(event) {
  if (event.detail === 1) firstClick = { row: rowOf(event.target), acted: false };
}

let following = false;

// Starts following the pointer over the whole page (once, whatever the number of tables).
export function followPointer() {
  if (following) return;
  following = true;
  // Capture: the aim is up to date before any handler of the press or click itself runs. A press counts as a
  // move too, for a pointer whose last move the page never saw. Mouse events both: a pointer event's place may
  // have a fraction that the mouse event's lacks.
  document.addEventListener('mousemove', follow, true);
  document.addEventListener('mousedown', follow, true);
  document.addEventListener('click', noteFirstClick, true);
}

// Whether a click on the button of `row` is the trader's aim: a click from the keyboard (Enter or Space on the
// focused button, detail 0) always is; a pointer's click only on a row the pointer went to, and a later click of
// a double-click only on the row its first click was for.
export function aimedAt(row, click) {
  if (click.detail === 0) return true;
  const pointedAt = last !== null && last.row !== null && sameRow(last.row, row) &&
    !(cameUnder !== null && sameRow(cameUnder.row, row));
  if (click.detail === 1) {
    firstClick.acted = pointedAt;
    return pointedAt;
  }
  return pointedAt && sameRow(firstClick.row, row);
}

// Whether a click that did not act is a later click of a double-click whose first click acted: the status line
// tells what that did, and must go on telling it (read alone, "Nothing was sent" would say the first click's
// close or cancel did not go, and the trader would aim again).
export function followsActingClick(click) {
  return click.detail >= 2 && firstClick.acted;
}
