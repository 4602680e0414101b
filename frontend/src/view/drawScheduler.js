// What the next drawing draws. States update the page's data at once (hotkeys price from the latest
// quote), and the screen shows the latest of them. A state that comes while no frame is awaited is
// drawn at once, so its change goes out with the repaint that it starts itself; drawing it in the
// next animation frame would hold it back by up to a frame. States that come before that frame are
// drawn in it, together.
import { sameData } from '../model/orders.js';

let pendingDraw = null;
let frameAwaited = false;
let drawer = () => {};

// The function that draws a pending drawing ({ metrics, positions, account, accountList, quotes,
// instruments }); set once by the page's wiring.
export function setDrawer(draw) {
  drawer = draw;
}

export function dropPendingDraw() {
  pendingDraw = null;
}

export function requestDraw() {
  if (!pendingDraw) pendingDraw = { metrics: null, positions: null, account: null, accountList: null, quotes: false, instruments: null };
  return pendingDraw;
}

export function drawSoon() {
  if (frameAwaited) return;
  frameAwaited = true;
  requestAnimationFrame(() => {
    frameAwaited = false;
    drawPending();
  });
  drawPending();
}

function drawPending() {
  const draw = pendingDraw;
  pendingDraw = null;
  if (!draw) return;
  drawer(draw);
}

// The data each part of the screen was last drawn from. A state repeats most of what the one before it
// held (a quote's state carries the same metrics, positions and account), and a part whose data is
// the same is not drawn again.
const drawnFrom = new Map();

export function drawIfChanged(part, data, draw) {
  if (drawnFrom.has(part) && sameData(drawnFrom.get(part), data)) return;
  drawnFrom.set(part, data);
  draw(data);
}

export function forgetDrawn() {
  drawnFrom.clear();
}
