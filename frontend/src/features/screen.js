// Draws what the states since the last drawing changed, part by part.
import { drawIfChanged } from '../view/drawScheduler.js';
import { updateMetrics, updatePositions, updateOrders } from './tables.js';
import { updateAccountInfo, updateAccountSelect } from './account.js';
import { drawBoxQuote, updateBorrowFromInstruments } from './orderBar.js';

export function drawState(draw) {
  drawIfChanged('metrics', draw.metrics, updateMetrics);
  drawIfChanged('positions', draw.positions, updatePositions);
  updateOrders();
  if (draw.account) drawIfChanged('account', draw.account, updateAccountInfo);
  if (draw.accountList) updateAccountSelect(draw.accountList.accounts, draw.accountList.current);
  if (draw.quotes) drawBoxQuote();
  if (draw.instruments) updateBorrowFromInstruments(draw.instruments);
}
