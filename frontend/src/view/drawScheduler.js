// How a state is drawn. States update the page's data at once (hotkeys price from the latest quote), and
// each is drawn as it comes, so its change goes out with the repaint that it starts itself.
// The window hands over the next state only once the page has repainted this one, so states never come
// faster than the page draws them. An animation frame to gather states in would only hold each one back
// by up to a frame, and keep WebKit's display-refresh timer running for the whole stream.
import { sameData } from '../model/orders.js';

let drawer = () => {};

// The function that draws a drawing ({ metrics, positions, account, accountList, quotes, instruments });
// set once by the page's wiring.
export function setDrawer(draw) {
  drawer = draw;
}

export function drawNow(drawing) {
  drawer(drawing);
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
