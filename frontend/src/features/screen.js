// Draws a state, part by part. Each state is drawn as it comes, so its change goes out with the repaint
// that it starts itself (the data the hotkeys price from is updated before, also for a state not drawn yet).
// The window hands over the next state only once the page has repainted this one, so states never come
// faster than the page draws them. An animation frame to gather states in would only hold each one back
// by up to a frame, and keep WebKit's display-refresh timer running for the whole stream.
import { drawIfChanged } from '../view/drawnParts.js';
import { updateMetrics, updatePositions, updateOrders } from './tables.js';
import { updateAccountInfo, updateAccountSelect } from './account.js';
import { drawBoxQuote, updateBorrowFromInstruments } from './orderBar.js';

// `draw`: { metrics, positions, account, accountList, quotes, instruments }.
export function drawState(draw) {
  drawIfChanged('metrics', draw.metrics, updateMetrics);
  drawIfChanged('positions', draw.positions, updatePositions);
  updateOrders();
  if (draw.account) drawIfChanged('account', draw.account, updateAccountInfo);
  if (draw.accountList) updateAccountSelect(draw.accountList.accounts, draw.accountList.current);
  if (draw.quotes) drawBoxQuote();
  if (draw.instruments) updateBorrowFromInstruments(draw.instruments);
}
