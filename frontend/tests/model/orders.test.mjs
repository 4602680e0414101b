// The order history under Node's own test runner: order keys, the merge of delivered lists and what it marks
// for redrawing, and first-in-first-out realised profit.
import test from 'node:test';
import assert from 'node:assert/strict';
import { orderKey, orderHistory, mergeOrders, mergeOrderList, clearHistory, sortedEntries, realisedProfit, sameData } from '../../src/model/orders.js';

const order = (fields) => Object.assign({ instrument: 'AAPL', side: 'BUY', type: 'LIMIT', status: 'WORKING', quantity: 10 }, fields);
const fill = (chain, side, effect, price, qty, time) => order({
  orderChainId: chain, side, status: 'FILLED', averagePrice: price, filledQuantity: qty, transactionTime: time,
  legs: [{ positionEffect: effect }],
});
const settled = (history) => {
  history.stale.keys.clear();
  history.stale.arrangement = false;
  history.stale.profit = false;
  return history;
};

test('an order is keyed by its chain id, else its order id; neither gives no key', () => {
  const cases = [
    [{ orderChainId: 7, orderId: 9 }, '7'],
    [{ orderChainId: '', orderId: 9 }, '9'],
    [{ orderChainId: null, orderId: 'X1' }, 'X1'],
    [{ orderChainId: 0 }, '0'],
    [{ orderChainId: undefined, orderId: '' }, ''],
    [{}, ''],
  ];
  for (const [fields, expected] of cases) assert.equal(orderKey(fields), expected, JSON.stringify(fields));
});

test('merging keeps each order in its first place with its latest data, and skips orders without a key', () => {
  const history = orderHistory();
  mergeOrders(history, [order({ orderChainId: 'a', status: 'WORKING' }), null, order({}), order({ orderChainId: 'b' })]);
  mergeOrders(history, [order({ orderChainId: 'b', status: 'FILLED' }), order({ orderChainId: 'a', status: 'CANCELLED' })]);
  assert.deepEqual([...history.orders.keys()], ['a', 'b']);
  assert.deepEqual([...history.orders.values()].map((o) => o.status), ['CANCELLED', 'FILLED']);
  clearHistory(history);
  assert.equal(history.orders.size, 0);
  assert.equal(history.stale.arrangement, true);
});

test('merging marks only what the table must redo', () => {
  const first = order({ orderChainId: 'a', transactionTime: '2026-01-05T15:00:00Z', legs: [{ positionEffect: 'OPENING' }] });
  const cases = [
    // The copy is the one the page's API holds: taking it keeps one copy of the order, not two.
    ['the same data in a fresh copy', { ...first }, { keys: [], arrangement: false, profit: false }],
    ['a field no row shows', { ...first, version: 2 }, { keys: [], arrangement: false, profit: false }],
    ['a new status', { ...first, status: 'CANCELLED' }, { keys: ['a'], arrangement: false, profit: false }],
    ['a new time', { ...first, transactionTime: '2026-01-05T15:00:01Z' }, { keys: ['a'], arrangement: true, profit: false }],
    ['a fill', { ...first, status: 'FILLED', averagePrice: 10, filledQuantity: 10 }, { keys: ['a'], arrangement: false, profit: true }],
  ];
  for (const [what, next, expected] of cases) {
    const history = orderHistory();
    mergeOrders(history, [first]);
    settled(history);
    mergeOrders(history, [next]);
    assert.deepEqual([...history.stale.keys], expected.keys, what);
    assert.equal(history.stale.arrangement, expected.arrangement, what);
    assert.equal(history.stale.profit, expected.profit, what);
    assert.equal(history.orders.get('a'), next, what + ': the latest copy held');
  }
  const history = orderHistory();
  mergeOrders(settled(history), [order({ orderChainId: 'new' })]);
  assert.deepEqual([...history.stale.keys], ['new']);
  assert.equal(history.stale.arrangement, true, 'a new order is sorted in');
});

test('a delivered list is merged unless its revision is the one merged last', () => {
  const working = [order({ orderChainId: 'a', status: 'WORKING' })];
  const cancelled = [order({ orderChainId: 'a', status: 'CANCELLED' })]; // the same order, the same length
  const status = (history) => history.orders.get('a').status;
  // [what, revision of the next list (undefined: none), the list, merged?, status after]
  const steps = [
    ['the first list', '7', working, true, 'WORKING'],
    ['the same revision again, whatever it holds', '7', cancelled, false, 'WORKING'],
    ['a new revision of a like list', '8', cancelled, true, 'CANCELLED'],
    ['the revision as a number', 8, working, false, 'CANCELLED'],
    ['a list without a revision', undefined, working, true, 'WORKING'],
    ['then the revision merged before that one', '8', cancelled, true, 'CANCELLED'],
  ];
  const history = orderHistory();
  for (const [what, revision, list, merged, after] of steps) {
    assert.equal(mergeOrderList(history, list, revision), merged, what);
    assert.equal(status(history), after, what);
  }
  clearHistory(history);
  assert.equal(mergeOrderList(history, working, '8'), true, 'an emptied history takes the revision merged last');
  assert.equal(status(history), 'WORKING');
});

test('the history sorts by time text both ways; equal times newest seen first, first seen first for the profit', () => {
  const history = orderHistory();
  // Times are whole seconds: b and c were sent within one, c after b.
  mergeOrders(history, [
    order({ orderChainId: 'b', transactionTime: '2026-01-05T15:00:02Z' }),
    order({ orderChainId: 'a', issueTime: '2026-01-05T15:00:01Z' }),
  ]);
  mergeOrders(history, [order({ orderChainId: 'c', transactionTime: '2026-01-05T15:00:02Z' })]);
  mergeOrders(history, [order({ orderChainId: 'b', transactionTime: '2026-01-05T15:00:02Z', status: 'FILLED' })]);
  assert.deepEqual(sortedEntries(history, true).map((e) => e.key), ['c', 'b', 'a'], 'new data keeps the first sight');
  assert.deepEqual(sortedEntries(history, false).map((e) => e.key), ['a', 'b', 'c']);
});

test('orders without a time come after the timed ones, the newest seen first, and first seen first for the profit', () => {
  const history = orderHistory();
  mergeOrders(history, [order({ orderChainId: '7' }), order({ orderChainId: 't', transactionTime: '2026-01-05T15:00:00Z' })]);
  mergeOrders(history, [order({ orderChainId: '8' })]);
  mergeOrders(history, [order({ orderChainId: '9' }), order({ orderChainId: '7', status: 'FILLED' })]);
  assert.deepEqual(sortedEntries(history, true).map((e) => e.key), ['t', '9', '8', '7']);
  assert.deepEqual(sortedEntries(history, false).map((e) => e.key), ['7', '8', '9', 't']);
});

test('realised profit matches closing fills against earlier opening lots, first in first out', () => {
  const cases = [
    ['a long closed in two parts across two lots', [
      fill('o1', 'BUY', 'OPENING', 10, 100),
      fill('o2', 'BUY', 'OPENING', 12, 100),
      fill('c1', 'SELL', 'CLOSING', 15, 150),
      fill('c2', 'SELL', 'CLOSING', 11, 50),
    ], { c1: 5 * 100 + 3 * 50, c2: -1 * 50 }],
    ['a short covered by a buy', [
      fill('o1', 'SELL', 'OPENING', 20, 10),
      fill('c1', 'BUY', 'CLOSING', 18.5, 10),
    ], { c1: 15 }],
    ['a close of the wrong side finds no lot', [
      fill('o1', 'BUY', 'OPENING', 10, 10),
      fill('c1', 'BUY', 'CLOSING', 12, 10),
    ], {}],
    ['a lot of unknown side closes either way', [
      fill('o1', null, 'OPENING', 10, 10),
      fill('c1', 'BUY', 'CLOSING', 9, 10),
    ], { c1: 10 }],
    ['a close before any opening has nothing to match', [
      fill('c1', 'SELL', 'CLOSING', 12, 10),
      fill('o1', 'BUY', 'OPENING', 10, 10),
    ], {}],
    ['working and unfilled orders take no part', [
      order({ orderChainId: 'o1', legs: [{ positionEffect: 'OPENING' }], averagePrice: 10, filledQuantity: 10 }),
      fill('o2', 'BUY', 'OPENING', 10, 0),
      fill('c1', 'SELL', 'CLOSING', 12, 10),
    ], {}],
    ['instruments are matched apart', [
      fill('o1', 'BUY', 'OPENING', 10, 10),
      { ...fill('c1', 'SELL', 'CLOSING', 50, 10), instrument: 'MSFT' },
    ], {}],
  ];
  for (const [what, orders, expected] of cases) {
    const profit = realisedProfit(orders.map((o) => [o.orderChainId, o]));
    const rounded = Object.fromEntries([...profit].map(([k, v]) => [k, Math.round(v * 100) / 100]));
    assert.deepEqual(rounded, expected, what);
  }
});

test('two values read from JSON are the same data whatever their key order', () => {
  assert.equal(sameData({ a: 1, b: [1, { c: null }] }, { b: [1, { c: null }], a: 1 }), true);
  assert.equal(sameData({ a: 1 }, { a: 1, b: undefined }), false);
  assert.equal(sameData([1], { 0: 1 }), false);
  assert.equal(sameData(null, {}), false);
});
