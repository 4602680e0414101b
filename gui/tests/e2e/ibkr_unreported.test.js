// Interactive Brokers orders that end without a word from TWS: a TWS that carries out every request but
// reports no order on its own still answers the open-orders and executions requests truthfully, and the
// page and orders.db follow those answers.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { setUpSuite, waitDbRows } = require('./e2e_harness');

const env = setUpSuite(test);
const NO_LONGER_OPEN = 'TWS no longer lists this order as open and reports no execution of it';
// A working order of the other account, which TWS lists in every open-orders answer.
const OTHER_ACCOUNT_ORDER = { order_id: 900, account: 'DU222222', symbol: 'MSFT', quantity: '10', lmt_price: '400.25' };

async function connected() {
  const { host, app } = await env.start(['--broker', 'ibkr']);
  await host.control('tws.set_open_orders', { orders: [OTHER_ACCOUNT_ORDER] });
  await app.connect('IBKR');
  await app.chooseSymbol('AAPL', 'APPLE INC');
  return { host, app };
}

// Sends an order from the order bar (LIMIT with `price`, else MARKET) and gives it as the gateway got it.
async function send(app, host, { side = 'BUY', quantity, price, count }) {
  await app.page.click(side === 'BUY' ? '#ob-buy' : '#ob-sell');
  await app.page.selectOption('#ob-type', price ? 'LIMIT' : 'MARKET');
  await app.page.fill('#ob-qty', String(quantity));
  if (price) await app.page.fill('#ob-price', String(price));
  await app.page.click('#ob-send');
  const placed = await host.control('tws.wait_placed', { count });
  assert.equal(placed.length, count);
  return placed[count - 1];
}

const rowOf = (rows, price) => rows.find((r) => r[4] === price);
const row = (app, price) => app.page.locator('#orders-body tr', { hasText: price });
const cancelButtons = (app, price) => row(app, price).locator('button.btn-cancel').count();

async function sendResting(app, host, quantity, price, count) {
  const placed = await send(app, host, { quantity, price, count });
  await app.waitRows('#orders-body', (r) => rowOf(r, price)?.[7] === 'WORKING', `the order at ${price} working`);
  return placed;
}

// The statuses orders.db holds for an order, once `status` is among them (or as they are after 5 s).
async function loggedStatuses(host, orderId, status) {
  const rows = await waitDbRows(host, (all) => all.some((r) => r.order_id === String(orderId) && r.status === status));
  return rows.filter((r) => r.order_id === String(orderId));
}

// Another account's order and an order still working stay as TWS lists them.
async function othersStayWorking(app) {
  const rows = await app.rows('#orders-body');
  assert.equal(rowOf(rows, '400.25')?.[7], 'WORKING', JSON.stringify(rows));
  assert.equal(rowOf(rows, '155.25')?.[7], 'WORKING', JSON.stringify(rows));
  assert.equal(await cancelButtons(app, '155.25'), 1);
}

test('a cancel TWS carries out without a word leaves WORKING and loses its Cancel, in the list and in orders.db', async () => {
  const { host, app } = await connected();
  const placed = await sendResting(app, host, 3, '160.50', 1);
  await sendResting(app, host, 2, '155.25', 2);

  await host.control('tws.cancel_reaction', { reaction: 'unreported' });
  await row(app, '160.50').locator('button.btn-cancel').click();
  await app.waitText('#ob-status',
    `Not confirmed: Cancel of order ${placed.order_id} sent; TWS has not confirmed it yet \u2014 check the orders list`, 20000);
  assert.equal(await app.page.getAttribute('#ob-status', 'class'), 'unknown');

  // TWS's answer to the open-orders request lacks the order: it has ended, and nothing of it was filled.
  await app.waitRows('#orders-body', (r) => rowOf(r, '160.50')?.[7] === 'CANCELLED' + NO_LONGER_OPEN, 'the cancel');
  assert.equal(await cancelButtons(app, '160.50'), 0, 'no Cancel on an order that has ended');
  await othersStayWorking(app);
  assert.ok((await host.control('tws.summary')).executions_requests > 0, 'the executions were asked for');

  const logged = await loggedStatuses(host, placed.order_id, 'CANCELLED');
  const cancelled = logged.find((r) => r.status === 'CANCELLED');
  assert.ok(cancelled, JSON.stringify(logged));
  assert.equal(JSON.parse(cancelled.raw_json).notice, NO_LONGER_OPEN, cancelled.raw_json);
  assert.equal(cancelled.account_id, 'DU111111');
  assert.equal(logged.at(-1).status, 'CANCELLED', 'the last row of the order is its end');
});

test('a market order TWS fills without a word reaches the list and orders.db as FILLED', async () => {
  const { host, app } = await connected();
  await sendResting(app, host, 2, '155.25', 1);

  await host.control('tws.order_reaction', { reaction: 'fill_unreported' });
  const placed = await send(app, host, { quantity: 7, count: 2 });
  await app.waitText('#ob-status',
    `Not confirmed: Order ${placed.order_id} sent; TWS has not confirmed it yet \u2014 check the orders list`, 20000);

  // Only the executions tell of the fill: the order appears from them, filled at the gateway's price.
  const rows = await app.waitRows('#orders-body', (r) => r.some((c) => c[2] === 'MARKET' && c[7] === 'FILLED'),
    'the filled market order');
  const filled = rows.find((c) => c[2] === 'MARKET');
  assert.deepEqual(filled.slice(0, 6), ['AAPL', 'BUY', 'MARKET', '7.0', '--', '187.50']);
  assert.equal(await row(app, 'MARKET').locator('button.btn-cancel').count(), 0);
  await othersStayWorking(app);

  const logged = await loggedStatuses(host, placed.order_id, 'FILLED');
  const row_ = logged.find((r) => r.status === 'FILLED');
  assert.ok(row_, JSON.stringify(logged));
  assert.equal(row_.filled_quantity, 7);
  assert.equal(row_.average_price, 187.5);
  assert.equal(row_.order_type, 'MARKET');
});

test('orders that ended while the connection was down are ended after the reconnect', async () => {
  const { host, app } = await connected();
  const cancelled = await sendResting(app, host, 3, '160.50', 1);
  await sendResting(app, host, 2, '155.25', 2);
  const filled = await sendResting(app, host, 4, '150.75', 3);

  // The gateway drops the connection; the page keeps the rows as they were last reported.
  await host.control('tws.close_sessions');
  await app.waitText('#status-text', /^Disconnected: /);
  assert.equal(await host.control('tws.end_unreported', { order_id: cancelled.order_id, how: 'cancel' }), true);
  assert.equal(await host.control('tws.end_unreported', { order_id: filled.order_id, how: 'fill' }), true);
  await app.reconnect('IBKR');

  await app.waitRows('#orders-body', (r) => rowOf(r, '160.50')?.[7] === 'CANCELLED' + NO_LONGER_OPEN &&
    rowOf(r, '150.75')?.[7] === 'FILLED', 'both ends');
  const rows = await app.rows('#orders-body');
  assert.equal(rowOf(rows, '150.75')[5], '187.50', JSON.stringify(rows));
  assert.equal(await cancelButtons(app, '160.50'), 0);
  assert.equal(await cancelButtons(app, '150.75'), 0);
  await othersStayWorking(app);

  assert.ok((await loggedStatuses(host, cancelled.order_id, 'CANCELLED')).some((r) => r.status === 'CANCELLED'));
  const fill = (await loggedStatuses(host, filled.order_id, 'FILLED')).find((r) => r.status === 'FILLED');
  assert.ok(fill);
  assert.equal(fill.filled_quantity, 4);
  assert.equal(fill.average_price, 187.5);
});
