// The data each part of the screen was last drawn from. A state repeats most of what the one before it
// held (a quote's state carries the same metrics, positions and account), and a part whose data is
// the same is not drawn again.
import { sameData } from '../model/orders.js';

const drawnFrom = new Map();

export function drawIfChanged(part, data, draw) {
  if (drawnFrom.has(part) && sameData(drawnFrom.get(part), data)) return;
  drawnFrom.set(part, data);
  draw(data);
}

export function forgetDrawn() {
  drawnFrom.clear();
}
