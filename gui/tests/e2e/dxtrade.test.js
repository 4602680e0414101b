// DXtrade end to end: the real page and native side against the fake DXtrade back end and its stream.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { setUpSuite, envelope, waitDbRows, WAIT_MS } = require('./e2e_harness');

const env = setUpSuite(test);

const ACCOUNT = 'default:1001';
const OTHER_ACCOUNT = 'default:1002';

// An order as the back end's ORDERS message carries it (the stream fills in side, tif and times).
function wireOrder(fields) {
  return Object.assign({
    version: 1, type: 'LIMIT', status: 'WORKING', finalStatus: false, timeInForce: 'DAY',
    instruments: { AAPL: { id: 3438 } }, createdTime: 1765800000000,
  }, fields);
}

function wireLeg(positionEffect, fields = {}) {
  return [Object.assign({ instrument: 'AAPL', positionEffect, legRatio: 1 }, fields)];
}

// The body of an order request as the DXtrade client writes it: keys in byte order, compact.
function orderBody({ side, type, quantity, limitPrice, effect = 'OPENING', tif = 'DAY', trackingId }) {
  const body = {
    accountId: ACCOUNT,
    directExchange: false,
    legs: [{ instrumentId: 3438, positionEffect: effect, ratioQuantity: 1, symbol: 'AAPL' }],
  };
  if (limitPrice !== undefined) body.limitPrice = limitPrice;
  Object.assign(body, { orderSide: side, orderType: type, quantity, requestId: 'REQUEST_ID', timeInForce: tif });
  return { text: JSON.stringify(body), requestIdPattern: new RegExp(`^gwt-uid-\\d{4}-${trackingId}$`) };
}

// Checks a recorded order request against the expected body; the request id is random but shaped.
function assertOrderBody(recorded, expected) {
  const body = JSON.parse(recorded.body);
  assert.match(body.requestId, expected.requestIdPattern);
  const withPlaceholder = recorded.body.replace(JSON.stringify(body.requestId), '"REQUEST_ID"');
  assert.equal(withPlaceholder, expected.text);
  return body.requestId;
}

async function connected(args = []) {
  const { host, app } = await env.start(args);
  await app.connect('dxTrade');
  return { host, app };
}

test('connect over HTTPS and WSS shows the account, its metrics, positions, working orders and live quotes', async () => {
  // The fake's minted CA is handed to the connect in code, as trust for both the requests and the stream.
  const { host, app } = await connected(['--tls']);
  assert.match(host.baseUrl, /^https:\/\/127\.0\.0\.1:\d+$/);

  await app.waitText('#m-equity', '100000.00');
  assert.equal(await app.text('#m-bp'), '320000.00');
  assert.equal(await app.text('#m-openpl'), '125.50');
  assert.equal(await app.text('#m-dayrpl'), '-42.25');
  assert.match(await app.text('#account-desc'), /^1001 · Paper/);

  const positions = await app.waitRows('#positions-body', (r) => r.length === 1, 'the position');
  assert.deepEqual(positions[0].slice(0, 4), ['AAPL', '100.0', '18750.00', '187.50']);
  const orders = await app.waitRows('#orders-body', (r) => r.length === 1, 'the working order');
  assert.deepEqual(orders[0].slice(0, 8), ['MSFT', 'SELL', 'LIMIT', '50.0', '420.50', '--', '--', 'WORKING']);

  // The login and the stream reached the fake; the connect's refresh asked for the last day's history.
  assert.equal((await host.control('dx.requests', { path: '/api/auth/login' })).length, 1);
  assert.equal(await host.control('dx.stream_count'), 1);
  const history = await host.control('dx.requests', { path: '/api/orders/historyToOrders' });
  assert.equal(history.length, 1);
  const [, from, to] = history[0].target.match(/from=(\d+)&to=(\d+)/);
  assert.equal(Number(to) - Number(from), 86400000);

  // A symbol lookup names the instrument and the stream's quotes show in the order bar.
  await app.chooseSymbol('aapl', 'Apple Inc.');
  await app.waitText('#ob-quote', /^187\.49 \/ 187\.51Last: 187\.50$/);
  const subscriptions = await host.control('dx.wait_requests', { path: '/api/instruments/subscribeInstrumentSymbols' });
  assert.ok(subscriptions.requests.length >= 1, 'quotes subscribed at the back end');

  // Refresh (r): the history is asked for again, and the lists that DXtrade keeps on its stream stay.
  await app.page.locator('#ob-symbol').blur();
  await app.press('r');
  await app.waitText('#status-text', 'Refreshed');
  assert.equal((await host.control('dx.requests', { path: '/api/orders/historyToOrders' })).length, 2);
  assert.equal((await app.rows('#positions-body')).length, 1);
  assert.equal((await app.rows('#orders-body')).length, 1);
});

test('orders from the order bar and a hotkey reach the fake exactly; fills reach the tables, the P&L and orders.db', async () => {
  const { host, app } = await connected();
  await app.waitRows('#positions-body', (r) => r.length === 1, 'the position');
  await app.chooseSymbol('AAPL', 'Apple Inc.');
  await app.waitText('#ob-quote', /^187\.49/);
  const trackingId = await host.control('dx.tracking_id');

  // Order bar: LIMIT BUY 10 @ 187.25, GTC.
  await app.page.fill('#ob-qty', '10');
  await app.page.fill('#ob-price', '187.25');
  await app.page.selectOption('#ob-tif', 'GTC');
  await app.page.click('#ob-send');
  await app.waitText('#ob-status', 'Order sent');
  let posted = await host.control('dx.wait_requests', { path: '/api/orders/single' });
  const barBody = orderBody({ side: 'BUY', type: 'LIMIT', quantity: 10, limitPrice: 187.25, tif: 'GTC', trackingId });
  assertOrderBody(posted.requests[0], barBody);
  // The pre-check went first, with the very same body.
  const prechecks = await host.control('dx.requests', { path: '/api/prospectiveMetrics/orders/single' });
  assert.equal(prechecks.length, 1);
  assert.equal(prechecks[0].body, posted.requests[0].body);

  // Hotkey Shift+! (limit_buy, quantity 1, no offset): a limit at the bid.
  await app.page.locator('#ob-qty').blur();
  await app.press('Shift+!');
  await app.waitText('#ob-status', 'Buy order sent: 1 AAPL @ 187.49');
  posted = await host.control('dx.wait_requests', { path: '/api/orders/single', count: 2 });
  const hotkeyRequestId = assertOrderBody(posted.requests[1],
    orderBody({ side: 'BUY', type: 'LIMIT', quantity: 1, limitPrice: 187.49, trackingId }));

  // The back end accepts and fills the hotkey order on the stream, then a closing sale fills at 188.
  await host.control('dx.send', { messages: [envelope('ORDERS', ACCOUNT, [wireOrder({
    orderId: 5001, orderChainId: 5001, clientOrderId: hotkeyRequestId, quantity: 1, limitPrice: 187.49,
    legs: wireLeg('OPENING'),
  })])] });
  let rows = await app.waitRows('#orders-body', (r) => r.some((c) => c[7] === 'WORKING' && c[4] === '187.49'), 'the accepted order');

  await host.control('dx.send', { messages: [
    envelope('ORDERS', ACCOUNT, [wireOrder({
      orderId: 5001, orderChainId: 5001, version: 2, clientOrderId: hotkeyRequestId, quantity: 1, limitPrice: 187.49,
      status: 'COMPLETED', finalStatus: true, filledQuantity: 1, averagePrice: 187.49, lastFillTime: 1765800001000,
      legs: wireLeg('OPENING', { filledQuantity: 1, averagePrice: 187.49 }),
    })]),
    envelope('POSITIONS', ACCOUNT, [{ uid: 'p1', accountId: ACCOUNT, positionKey: { instrumentId: 3438, positionCode: 'AAPL' },
      quantity: 101, costBasis: 187.5, cost: 18937.49, time: 1765800001000 }]),
  ] });
  await app.waitRows('#positions-body', (r) => r.length === 1 && r[0][1] === '101.0', 'the grown position');

  await host.control('dx.send', { messages: [envelope('ORDERS', ACCOUNT, [wireOrder({
    orderId: 5002, orderChainId: 5002, type: 'MARKET', quantity: -1, status: 'COMPLETED', finalStatus: true,
    filledQuantity: 1, averagePrice: 188, createdTime: 1765800002000, lastFillTime: 1765800002000,
    legs: wireLeg('CLOSING', { filledQuantity: 1, averagePrice: 188 }),
  })])] });
  rows = await app.waitRows('#orders-body', (r) => r.some((c) => c[1] === 'SELL' && c[2] === 'MARKET'), 'the closing fill');
  const sale = rows.find((c) => c[2] === 'MARKET');
  assert.deepEqual(sale.slice(0, 8), ['AAPL', 'SELL', 'MARKET', '1.0', '--', '188.00', '+0.51', 'COMPLETED']);
  const bought = rows.find((c) => c[4] === '187.49');
  assert.deepEqual(bought.slice(0, 8), ['AAPL', 'BUY', 'LIMIT', '1.0', '187.49', '187.49', '--', 'COMPLETED']);

  // Every reported order is a row of orders.db, for the account it was reported for.
  const dbRows = await waitDbRows(host, (r) => r.length >= 3);
  const byKey = (id, version) => dbRows.find((r) => r.order_id === id && r.version === version);
  assert.equal(byKey('5001', 1).status, 'WORKING');
  assert.equal(byKey('5001', 2).status, 'COMPLETED');
  assert.equal(byKey('5001', 2).average_price, 187.49);
  assert.equal(byKey('5002', 1).side, 'SELL');
  for (const row of dbRows) assert.equal(row.account_id, ACCOUNT);
});

// The states the page's handlers get from now on: the revision of each one's order list, whether that list
// is the very object of the state before (held by the page, not sent again) and its orders' chain ids.
function recordStates(app) {
  return app.page.evaluate(() => {
    window.__states = [];
    let last = null;
    return window.__TALLOMIR__.listen('state-update', (e) => {
      const orders = e.payload.state.orders;
      window.__states.push({ revision: e.listRevision, same: orders === last, chains: orders.map((o) => String(o.orderChainId)) });
      last = orders;
    }).then(() => undefined);
  });
}

async function statesAfter(app, count) {
  await app.page.waitForFunction((n) => window.__states.length >= n, count, { timeout: WAIT_MS });
  return app.page.evaluate(() => window.__states);
}

test('streamed quotes bring the order list the page holds; a changed list is sent once, then held', async () => {
  const { host, app } = await connected();
  await app.waitRows('#orders-body', (r) => r.length === 1, 'the working order');
  await recordStates(app);
  // The stream's quotes make a state every 200 ms; their orders do not change.
  let states = await statesAfter(app, 3);
  const first = states[0];
  assert.equal(first.chains.length, 1);
  for (const state of states.slice(1)) assert.deepEqual(state, { ...first, same: true });

  await host.control('dx.send', { messages: [envelope('ORDERS', ACCOUNT, [wireOrder({
    orderId: 5001, orderChainId: 5001, quantity: 1, limitPrice: 187.49, legs: wireLeg('OPENING'),
  })])] });
  await app.waitRows('#orders-body', (r) => r.length === 2, 'the new order beside the old one');
  const changedAt = (await app.page.evaluate(() => window.__states)).findIndex((s) => s.revision !== first.revision);
  assert.ok(changedAt > 0, 'a state carried the new list');
  states = await statesAfter(app, changedAt + 3);
  const changed = states[changedAt];
  // The new list alone; or, when the state before it was still undelivered (a busy machine), the two
  // combined into one, whose list joins both by order key, the older orders first.
  const alone = ['5001'];
  const joined = [...first.chains, '5001'];
  assert.ok([alone, joined].some((chains) => JSON.stringify(chains) === JSON.stringify(changed.chains)),
    `the new list, alone or joined with the one before: ${JSON.stringify(changed.chains)}`);
  assert.notEqual(changed.revision, first.revision);
  assert.equal(changed.same, false);
  for (const state of states.slice(0, changedAt)) assert.deepEqual(state.chains, first.chains);
  for (const state of states.slice(changedAt + 1)) assert.deepEqual(state, { ...changed, same: true });
  assert.equal((await app.rows('#orders-body')).length, 2);
  // No delivery failed (to be made good by the next one): the page API says so on the console.
  assert.deepEqual(app.consoleErrors.filter((line) => /tallomir:/.test(line)), []);
});

// The back end takes the order, and what comes back says nothing about it. Read as a failure, the trader
// would send it again: a second order. The page says it is not confirmed, in no error's colour.
const NO_VERDICT = [
  // The order goes out on the connection its pre-check used and the line dies before the answer. Sent
  // again on a fresh connection, it would be a second order.
  ['SEND', 'its answer is lost', 'dx.drop_after_taking', {},
    'Not confirmed: Order status unknown: the connection closed before the answer; check the orders list'],
  ['SEND', 'a gateway answers 502 in its place', 'dx.answer_after_taking', { status: 502, body: '<html>Bad Gateway</html>' },
    "Not confirmed: Order status unknown: HTTP 502 instead of the back end's answer; the order may have been placed, check the orders list"],
  ['Close', 'a gateway answers 504 in its place', 'dx.answer_after_taking', { status: 504, body: '' },
    "Not confirmed: Order status unknown: HTTP 504 instead of the back end's answer; the order may have been placed, check the orders list"],
];
for (const [how, name, fault, faultArgs, status] of NO_VERDICT) {
  test(`an order the back end took from ${how} when ${name} is placed once and reads as not confirmed`, async () => {
    const { host, app } = await connected();
    await app.chooseSymbol('AAPL', 'Apple Inc.');
    await app.waitText('#ob-quote', /^187\.49/);
    const historyBefore = (await host.control('dx.requests', { path: '/api/orders/historyToOrders' })).length;

    await host.control(fault, { method: 'POST', path: '/api/orders/single', ...faultArgs });
    if (how === 'SEND') {
      await app.page.fill('#ob-qty', '10');
      await app.page.fill('#ob-price', '187.25');
      await app.page.click('#ob-send');
    } else {
      await app.page.click('#positions-body button.btn-close');
    }
    await app.waitText('#ob-status', status);
    assert.equal(await app.page.getAttribute('#ob-status', 'class'), 'unknown');

    assert.equal((await host.control('dx.requests', { path: '/api/orders/single' })).length, 1);
    assert.equal(await host.control('dx.taken_orders'), 1);
    // The order list was asked for again, so what the back end holds reaches the page.
    const history = await host.control('dx.wait_requests', { path: '/api/orders/historyToOrders', count: historyBefore + 1 });
    assert.equal(history.requests.length, historyBefore + 1);
  });
}

// The back end's order times are whole seconds: of two orders sent within one, the later is the top row, and
// the top Cancel, which a trader presses for the order just sent, cancels it.
test('of two orders in one second the later is on top, and the top Cancel cancels it', async () => {
  const { host, app } = await connected();
  await app.waitRows('#orders-body', (r) => r.length === 1, 'the working order');
  const second = 1765800000000;
  for (const [orderId, quantity, created] of [[9700, 10, second + 100], [9701, 20, second + 900]]) {
    await host.control('dx.send', { messages: [envelope('ORDERS', ACCOUNT, [
      wireOrder({ orderId, orderChainId: orderId, quantity, limitPrice: 180, createdTime: created, legs: wireLeg('OPENING') }),
    ])] });
    await app.waitRows('#orders-body', (r) => r.some((row) => row[3] === `${quantity}.0`), `order ${orderId}`);
  }
  const rows = await app.rows('#orders-body');
  assert.deepEqual(rows.map((r) => [r[0], r[3]]), [['AAPL', '20.0'], ['AAPL', '10.0'], ['MSFT', '50.0']]);
  assert.equal(rows[0][8], rows[1][8], 'one time of day, to the second');

  await app.page.click('#orders-body button.btn-cancel');
  const cancels = await host.control('dx.wait_requests', { path: '/api/orders/cancel' });
  assert.match(cancels.requests[0].target, /orderChainId=9701$/);
});

test('Cancel and Close reach the fake, an account switch follows the stream, Disconnect ends the session', async () => {
  const { host, app } = await connected();
  await app.waitRows('#orders-body', (r) => r.length === 1, 'the working order');
  await app.waitText('#m-equity', '100000.00');
  await app.chooseSymbol('AAPL', 'Apple Inc.');
  await app.waitText('#ob-quote', /^187\.49/);

  // Cancel on the working MSFT order.
  await app.page.click('#orders-body button.btn-cancel');
  const cancels = await host.control('dx.wait_requests', { path: '/api/orders/cancel' });
  assert.equal(cancels.requests[0].method, 'DELETE');
  assert.match(cancels.requests[0].target, /\?accountId=default(:|%3A)1001&orderChainId=9001$/);

  // Close on the AAPL position: a closing limit order for the whole position at the ask less 0.05.
  await app.page.click('#positions-body button.btn-close');
  await app.waitText('#ob-status', 'Close order sent: AAPL');
  const closing = await host.control('dx.wait_requests', { path: '/api/orders/single' });
  assertOrderBody(closing.requests[0], orderBody({ side: 'SELL', type: 'LIMIT', quantity: -100, limitPrice: 187.46,
    effect: 'CLOSING', trackingId: await host.control('dx.tracking_id') }));

  // Account switch from the selector; the back end confirms it on the stream with the other account's data.
  // (The connect itself switched the session to the current account once.)
  await app.page.selectOption('#account-select', OTHER_ACCOUNT);
  const switches = await host.control('dx.wait_requests', { path: '/api/accounts/switch', count: 2 });
  assert.equal(switches.requests.length, 2);
  assert.match(switches.requests.at(-1).target, /accountId=default(:|%3A)1002$/);
  await host.control('dx.send', { messages: [
    envelope('ACCOUNT_SWITCHED', null, { accountId: OTHER_ACCOUNT }),
    envelope('ACCOUNT_METRICS', OTHER_ACCOUNT, { allMetrics: { equity: 200000, stockBuyingPower: 640000, openPl: 251, dayClosedPl: 0 } }),
    envelope('POSITIONS', OTHER_ACCOUNT, []),
  ] });
  await app.waitText('#m-equity', '200000.00');
  assert.match(await app.text('#account-desc'), /^1002 · Paper/);
  assert.equal(await app.page.locator('#account-select').inputValue(), OTHER_ACCOUNT);
  await app.waitRows('#positions-body', (r) => r.length === 0, 'no positions in the other account');

  // Disconnect: the page shows it and the stream connection is closed by the program.
  await app.press('d');
  await app.waitText('#status-text', 'Disconnected');
  assert.equal(await app.page.locator('#order-bar').isHidden(), true);
  assert.equal(await app.text('#m-equity'), '--');
  assert.equal(await host.control('dx.wait_stream_end', { timeout_ms: 5000 }), true);
});
