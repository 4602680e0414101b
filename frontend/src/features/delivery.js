// How a state reaches the page: the "state-update" handler and the start-up state, the order list the shell
// holds and its merge into the session's order history, and the drawing each state asks for.
import { $, setText } from '../helpers/dom.js';
import { mergeOrderList } from '../model/orders.js';
import { session, market, rebuildPositionCache, history, noteCurrentAccount, forgetCurrentAccount } from '../model/session.js';
import { drawState } from './screen.js';

const lastUpdate = $('last-update');
let updatePending = false;
let updateTimer = null;

// Steps shared by start-up and "state-update": caches, tables, account line and selector,
// quotes and the borrow badge. `listRevision` is the revision of the state's order list, when it has one.
export function applyState(state, listRevision) {
  const account = state.current_account;
  noteCurrentAccount(account);
  if (state.metrics) market.metrics = state.metrics;
  if (state.positions) rebuildPositionCache(state.positions);
  if (Array.isArray(state.orders)) mergeOrderList(history, state.orders, listRevision);
  if (state.prices && typeof state.prices === 'object') {
    for (const [symbol, quote] of Object.entries(state.prices)) market.prices.set(symbol, quote);
  }

  drawState({
    metrics: state.metrics,
    positions: state.positions,
    account: account || null,
    accountList: Array.isArray(state.accounts) && state.accounts.length ? { accounts: state.accounts, current: account } : null,
    quotes: !!(state.prices && typeof state.prices === 'object'),
    instruments: Array.isArray(state.instruments) ? state.instruments : null,
  });
}

export function onStateUpdate(payload, listRevision) {
  const state = payload && payload.state;
  // A state that comes after the disconnect (a switch or refresh that was under way) belongs to the
  // closed connection: drawn, it would bring back its account and positions.
  if (!state || !session.connected) return;
  applyState(state, listRevision);
  if (!updatePending) {
    updatePending = true;
    updateTimer = setTimeout(() => {
      setText(lastUpdate, 'Updated: ' + new Date().toLocaleTimeString());
      updatePending = false;
    }, 1000);
  }
}

// The connection is gone: no account is known and no "Updated:" time is due.
export function resetDelivery() {
  forgetCurrentAccount();
  clearTimeout(updateTimer);
  updatePending = false;
  lastUpdate.textContent = '--';
}
