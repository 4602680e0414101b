// What the page knows of the current connection between two drawings: whether it is up, under which broker
// label, the market data the hotkeys price and size orders from (always the latest state's, also before it
// is drawn), and the orders seen this session with the account they belong to.
import { isNum } from '../helpers/text.js';
import { closingSide } from './positions.js';
import { orderHistory, clearHistory } from './orders.js';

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

// The orders seen this session, whose table is drawn from it.
export const history = orderHistory();

let currentAccountId = null; // id of the last known current account, to undo a failed switch
export const knownAccountId = () => currentAccountId;

export function clearSessionOrders() {
  clearHistory(history);
}

// A state of another account than the last one shown starts that account's history. The selector's own
// clearing is not enough: the switch's first state still holds the old account's orders, because the
// snapshot changes account only when the broker confirms the switch.
export function noteCurrentAccount(account) {
  if (!account) return;
  if (currentAccountId !== null && String(account.id) !== currentAccountId) clearSessionOrders();
  currentAccountId = String(account.id);
}

// The connection is gone: no account is known.
export function forgetCurrentAccount() {
  currentAccountId = null;
}
