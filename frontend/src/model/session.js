// What the page knows of the current connection between two drawings: whether it is up, under which broker
// label, and the market data the hotkeys price and size orders from (always the latest state's, also
// before it is drawn).
import { isNum } from '../helpers/text.js';
import { closingSide } from './positions.js';

export const session = {
  connected: false,
  brokerLabel: '', // of the broker this connection was opened with
};

export const market = {
  prices: new Map(), // symbol -> quote
  metrics: null,
  positions: new Map(), // symbol -> position quantity
};

// Nothing may be priced or sized from a previous connection.
export function clearMarket() {
  market.prices.clear();
  market.metrics = null;
  market.positions.clear();
}

export function rebuildPositionCache(positions) {
  market.positions.clear();
  for (const p of positions) {
    if (p && p.symbol) market.positions.set(String(p.symbol), isNum(p.quantity) ? p.quantity : 0);
  }
}

export const positionClosingSide = (symbol) => closingSide(market.positions.get(symbol));
