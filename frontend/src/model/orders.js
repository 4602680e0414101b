// Orders: their keys, the session's order history and the realised profit of its fills.
import { isNum } from '../helpers/text.js';

const FINAL_STATUSES = new Set(['FILLED', 'COMPLETED', 'CANCELLED', 'CANCELED', 'REJECTED', 'EXPIRED']);

export function orderKey(order) {
  if (order.orderChainId !== null && order.orderChainId !== undefined && order.orderChainId !== '') {
    return String(order.orderChainId);
  }
  if (order.orderId !== null && order.orderId !== undefined && order.orderId !== '') return String(order.orderId);
  return '';
}

export const timeText = (order) => String(order.transactionTime || order.issueTime || '');
export const isFinal = (order) => FINAL_STATUSES.has(order.status);

// A final order's filled lot for FIFO matching, or null when it fills nothing.
function filledLeg(order, effect) {
  if (!order.instrument || !isFinal(order) || !isNum(order.averagePrice)) return null;
  const leg = Array.isArray(order.legs) && order.legs.length ? order.legs[0] : null;
  if (!leg || leg.positionEffect !== effect) return null;
  const filled = Math.abs(isNum(order.filledQuantity) ? order.filledQuantity : 0);
  return filled > 0 ? filled : null;
}

// Everything of an order that the profit computation reads; '' when the order takes no part.
function fillSignature(order) {
  const effect = filledLeg(order, 'OPENING') !== null ? 'O' : filledLeg(order, 'CLOSING') !== null ? 'C' : '';
  if (!effect) return '';
  return [effect, order.instrument, order.side, order.averagePrice, order.filledQuantity, timeText(order)].join('\u0000');
}

const SHOWN_FIELDS = ['instrument', 'side', 'type', 'quantity', 'limitPrice', 'averagePrice', 'status', 'rejectReason', 'notice', 'orderChainId'];

function sameRow(a, b) {
  return SHOWN_FIELDS.every((f) => a[f] === b[f]) && timeText(a) === timeText(b);
}

// Two values read from JSON hold the same data.
export function sameData(a, b) {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) {
    if (!Object.hasOwn(b, key) || !sameData(a[key], b[key])) return false;
  }
  return true;
}

// The orders seen this session, by order key in the order they came (latest data wins, an entry keeps its
// place), and what the orders table has to redo since it was last drawn: the history changes with every
// state, the table only when it is drawn.
export function orderHistory() {
  return {
    orders: new Map(),
    listRevision: null, // of the delivered order list merged last; null: none, or one without a revision
    stale: {
      keys: new Set(), // orders whose row shows something else now
      arrangement: true, // an order came, went, or changed its time: sort again
      profit: true, // a fill that takes part in the profit changed: match the lots again
    },
  };
}

export function clearHistory(history) {
  history.orders.clear();
  history.listRevision = null;
  history.stale.keys.clear();
  history.stale.arrangement = true;
  history.stale.profit = true;
}

// Adds a list of orders to the history and notes what the table has to redo. An order that did not change
// is taken as it comes, with nothing to redo: the page's API holds the list it came in until the list changes,
// so keeping the history's older copy instead would hold every unchanged order twice.
export function mergeOrders(history, orders) {
  const { orders: known, stale } = history;
  for (const order of orders) {
    if (!order) continue;
    const key = orderKey(order);
    if (!key) continue;
    const before = known.get(key);
    known.set(key, order);
    if (before && sameData(before, order)) continue;
    if (!before || timeText(before) !== timeText(order)) stale.arrangement = true;
    if ((before ? fillSignature(before) : '') !== fillSignature(order)) stale.profit = true;
    if (!before || !sameRow(before, order)) stale.keys.add(key);
  }
}

// Merges a delivered order list unless it is the one merged last. The shell numbers every order list (its
// revision, a decimal string) and delivers the list it holds with each state until the list changes; a list
// without a revision (the start-up state, a whole payload) is always merged. Gives whether it merged.
export function mergeOrderList(history, orders, revision) {
  const numbered = revision !== undefined && revision !== null;
  if (numbered && history.listRevision === String(revision)) return false;
  mergeOrders(history, orders);
  history.listRevision = numbered ? String(revision) : null;
  return true;
}

// Time texts compared as the locale compares them; one collator instead of a lookup per comparison.
const timeOrder = new Intl.Collator().compare;

// The history's entries by time text. Newest first, equal texts go by when the page first saw the order, the
// latest on top: times are whole seconds (TWS gives none), and the order just sent must be the top row on either
// broker, also when another was sent within the same second. Oldest first (for the profit), in the order the
// page saw them.
export function sortedEntries(history, newestFirst) {
  const entries = [...history.orders.entries()].map(([key, order], seen) => ({ key, order, time: timeText(order), seen }));
  entries.sort(newestFirst
    ? (a, b) => timeOrder(b.time, a.time) || b.seen - a.seen
    : (a, b) => timeOrder(a.time, b.time));
  return entries;
}

// Realised profit per closing order, first in, first out. Walking the history in time order,
// a closing order only consumes lots of the opposite side that were opened before it.
export function realisedProfit(entriesAscending) {
  const openLots = new Map(); // instrument -> [{ price, remaining, long }]
  const pnlByChain = new Map();
  for (const [key, order] of entriesAscending) {
    const opened = filledLeg(order, 'OPENING');
    if (opened !== null) {
      if (!openLots.has(order.instrument)) openLots.set(order.instrument, []);
      const long = order.side === 'BUY' ? true : order.side === 'SELL' ? false : null; // null: side unknown
      openLots.get(order.instrument).push({ price: order.averagePrice, remaining: opened, long });
      continue;
    }
    let toFill = filledLeg(order, 'CLOSING');
    if (toFill === null) continue;
    const covering = order.side === 'BUY'; // a BUY closes short lots, anything else long lots
    const lots = openLots.get(order.instrument) || [];
    const matches = (lot) => lot.long === null || lot.long !== covering;
    if (!lots.some(matches)) continue;
    let total = 0;
    for (let i = 0; i < lots.length && toFill > 0; ) {
      const lot = lots[i];
      if (!matches(lot)) {
        i++;
        continue;
      }
      const matched = Math.min(toFill, lot.remaining);
      total += covering ? (lot.price - order.averagePrice) * matched : (order.averagePrice - lot.price) * matched;
      lot.remaining -= matched;
      toFill -= matched;
      if (lot.remaining <= 0.0001) lots.splice(i, 1);
      else i++;
    }
    pnlByChain.set(key, total);
  }
  return pnlByChain;
}
