// The metrics bar and the positions and orders tables.
import { $, setText, setClass } from '../helpers/dom.js';
import { invoke } from '../helpers/api.js';
import { isNum } from '../helpers/text.js';
import { fixed2, fmt, fmtQty } from '../model/pricing.js';
import { positionKeys } from '../model/positions.js';
import { isFinal, timeText, sortedEntries, realisedProfit } from '../model/orders.js';
import { history } from '../model/session.js';
import { keyedTable, fitRowsToView, clearTable, newRecord, drawRecord, arrangeRows, showCount } from '../view/keyedTable.js';
import { setBarFailure } from '../view/status.js';
import { closeFromTable } from './trading.js';

function setSignedMetric(id, value) {
  const el = $(id);
  const v = isNum(value) ? value : 0;
  setText(el, fmt(v));
  setClass(el, 'metric-value ' + (v >= 0 ? 'positive' : 'negative'));
}

export function updateMetrics(metrics) {
  if (!metrics) {
    for (const id of ['m-equity', 'm-bp', 'm-openpl', 'm-dayrpl', 'm-margin']) setText($(id), '--');
    setClass($('m-openpl'), 'metric-value');
    setClass($('m-dayrpl'), 'metric-value');
    return;
  }
  setText($('m-equity'), fmt(metrics.equity));
  setText($('m-bp'), fmt(metrics.stockBuyingPower));
  setSignedMetric('m-openpl', metrics.openPl);
  setSignedMetric('m-dayrpl', metrics.dayClosedPl);
  setText($('m-margin'), fmt(metrics.initialMargin));
}

async function handleCancelOrder(orderChainId) {
  try {
    await invoke('cancel_order', { orderChainId });
  } catch (e) {
    setBarFailure('Cancel error: ', e);
  }
}

// The positions of the last state, by row key: what a row shows when the table renders it.
let positionsByKey = new Map();

const positionsTable = keyedTable('positions-body', 'pos-count', 'positions-empty', 5,
  (key) => (positionsByKey.has(key) ? positionView(positionsByKey.get(key)) : null), (symbol) => closeFromTable(symbol));
const ordersTable = keyedTable('orders-body', 'ord-count', 'orders-empty', 10,
  (key, record) => (history.orders.has(key) ? orderView(record, key, history.orders.get(key)) : null),
  (chainId) => handleCancelOrder(chainId), () => { history.stale.arrangement = true; });

function positionView(p) {
  const code = p.positionKey && p.positionKey.positionCode ? String(p.positionKey.positionCode) : '';
  const symbol = p.symbol ? String(p.symbol) : code || '?';
  const qty = isNum(p.quantity) ? p.quantity : 0;
  return {
    rowClass: '',
    cells: [
      [symbol, ''],
      [fmtQty(qty), 'num ' + (qty >= 0 ? 'positive' : 'negative')],
      [fmt(p.cost), 'num'],
      [fmt(p.costBasis), 'num'],
    ],
    action: qty !== 0 ? { label: 'Close', cls: 'btn-close', arg: symbol } : null,
  };
}

export function updatePositions(positions) {
  const list = Array.isArray(positions) ? positions.filter((p) => p) : [];
  const table = positionsTable;
  showCount(table, list.length);
  if (list.length === 0) {
    positionsByKey = new Map();
    if (table.rows.size) clearTable(table);
    return;
  }
  const keys = positionKeys(list);
  positionsByKey = new Map(keys.map((key, i) => [key, list[i]]));
  list.forEach((p, i) => {
    let record = table.rows.get(keys[i]);
    if (!record) table.rows.set(keys[i], (record = newRecord(table)));
    drawRecord(table, record, positionView(p));
  });
  arrangeRows(table, keys);
  if (table.needsFit) fitRowsToView(table);
}

// What toLocaleTimeString writes, from one formatter: that call makes a formatter of its own each time, whose
// native memory the engine does not count, so ten thousand orders left hundreds of MB to collect.
const timeFormat = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: 'numeric', second: 'numeric' });

function formatTime(text) {
  if (!text) return '--';
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? '--' : timeFormat.format(date);
}

let ordersNewestFirst = [];
let profitByKey = new Map();

// A refusal's reason when there is one, else the broker's notice about the order.
function brokerWord(order) {
  if (order.rejectReason) return String(order.rejectReason);
  return order.notice ? String(order.notice) : '';
}

function orderView(record, key, order) {
  const final = isFinal(order);
  const side = order.side ? String(order.side) : '?';
  let pnlCell = ['--', 'num'];
  if (profitByKey.has(key)) {
    const pnl = profitByKey.get(key);
    pnlCell = [(pnl >= 0 ? '+' : '') + fixed2(pnl), 'num pnl ' + (pnl >= 0 ? 'positive' : 'negative')];
  }
  // The time text is formatted once per order, not on every drawing.
  const time = timeText(order);
  if (record.time !== time) {
    record.time = time;
    record.timeShown = formatTime(time);
  }
  const chainId = order.orderChainId;
  const cancellable = chainId !== null && chainId !== undefined && chainId !== '' && !final;
  return {
    rowClass: final ? 'final' : '',
    cells: [
      [order.instrument ? String(order.instrument) : '?', ''],
      [side, side === 'BUY' ? 'buy' : 'sell'],
      [order.type ? String(order.type) : '?', ''],
      [fmtQty(Math.abs(isNum(order.quantity) ? order.quantity : 0)), 'num'],
      [fmt(order.limitPrice), 'num'],
      [fmt(order.averagePrice), 'num'],
      pnlCell,
      // The broker's last word on the order: a refusal's reason, or a notice about an order it kept, which
      // must not read as a refusal.
      [order.status ? String(order.status) : '?', String(order.status).toUpperCase() === 'REJECTED' ? 'refused' : '',
        brokerWord(order)],
      [record.timeShown, ''],
    ],
    action: cancellable ? { label: 'Cancel', cls: 'btn-cancel', arg: String(chainId) } : null,
  };
}

// Redoes what the history notes as stale since the last drawing.
export function updateOrders() {
  const table = ordersTable;
  const { orders, stale } = history;
  if (stale.arrangement) ordersNewestFirst = sortedEntries(history, true).map((e) => e.key);
  if (stale.profit) {
    const profit = realisedProfit(sortedEntries(history, false).map((e) => [e.key, e.order]));
    for (const key of new Set([...profit.keys(), ...profitByKey.keys()])) {
      if (profit.get(key) !== profitByKey.get(key)) stale.keys.add(key);
    }
    profitByKey = profit;
  }

  showCount(table, orders.size);
  if (orders.size === 0) {
    if (table.rows.size) clearTable(table);
  } else {
    for (const key of stale.keys) {
      const record = table.rows.get(key);
      if (record && orders.has(key)) drawRecord(table, record, orderView(record, key, orders.get(key)));
    }
    if (stale.arrangement) {
      for (const key of ordersNewestFirst) {
        if (table.rows.has(key)) continue;
        const record = newRecord(table);
        table.rows.set(key, record);
        drawRecord(table, record, orderView(record, key, orders.get(key)));
      }
      arrangeRows(table, ordersNewestFirst);
    }
    if (table.needsFit) fitRowsToView(table);
  }
  stale.keys.clear();
  stale.arrangement = false;
  stale.profit = false;
}

// The connection is gone: no metrics, no rows.
export function clearTables() {
  updateMetrics(null);
  clearTable(positionsTable);
  clearTable(ordersTable);
}
