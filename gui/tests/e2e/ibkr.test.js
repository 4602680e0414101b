// Interactive Brokers end to end: the real page and native side against the fake TWS gateway.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { setUpSuite } = require('./e2e_harness');

const env = setUpSuite(test);
const ACCOUNT = 'DU111111';

async function connected() {
  const { host, app } = await env.start(['--broker', 'ibkr']);
  await app.connect('IBKR');
  return { host, app };
}

// Sends a LIMIT order from the order bar and gives the order as the gateway received it.
async function sendLimit(app, host, { side, quantity, price, count }) {
  await app.page.click(side === 'BUY' ? '#ob-buy' : '#ob-sell');
  await app.page.fill('#ob-qty', String(quantity));
  await app.page.fill('#ob-price', String(price));
  await app.page.click('#ob-send');
  await app.waitText('#ob-status', 'Order sent');
  const placed = await host.control('tws.wait_placed', { count });
  assert.equal(placed.length, count);
  return placed[count - 1];
}

const orderRow = (rows, price) => rows.find((r) => r[4] === price);

// Waits until `predicate` holds for the fake gateway's summary (requests received and sessions); gives it.
async function gatewaySummary(host, predicate, what, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const summary = await host.control('tws.summary');
    if (predicate(summary)) return summary;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; gateway ${JSON.stringify(summary)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const notConfirmed = (subject) => `Not confirmed: ${subject} sent; TWS has not confirmed it yet \u2014 check the orders list`;

// The order log's rows once one of them is FILLED (or as they are after 5 s).
async function dbRowsOnceFilled(host) {
  const deadline = Date.now() + 5000;
  let dbRows;
  do {
    dbRows = await host.dbRows();
  } while (!dbRows.some((r) => r.status === 'FILLED') && Date.now() < deadline);
  return dbRows;
}

test('connect shows positions and metrics, and the position poll follows the gateway', async () => {
  const { host, app } = await connected();
  // The fake gateway's paper account: AAPL long and TSLA short in the first account.
  const positions = await app.waitRows('#positions-body', (r) => r.length === 2, 'the positions');
  assert.deepEqual(positions.map((r) => r.slice(0, 2)).sort(), [['AAPL', '100.0'], ['TSLA', '-20.0']]);
  assert.match(await app.text('#account-desc'), /^DU111111 · Paper/);
  await app.waitText('#m-equity', '100100.10');
  const options = await app.page.locator('#account-select option').allTextContents();
  assert.deepEqual(options.map((o) => o.split(' · ')[0]), ['DU111111', 'DU222222']);

  // The gateway's position changes; the next poll brings it to the page.
  await host.control('tws.set_positions', { rows: [
    { account: ACCOUNT, symbol: 'AAPL', position: '150', avg_cost: '181.0' },
    { account: ACCOUNT, symbol: 'MSFT', con_id: 272093, position: '-20', avg_cost: '410.5' },
  ] });
  const polled = await app.waitRows('#positions-body', (r) => r.some((c) => c[0] === 'MSFT'), 'the polled positions');
  assert.deepEqual(polled.map((r) => r.slice(0, 2)).sort(), [['AAPL', '150.0'], ['MSFT', '-20.0']]);
});

test('an order reaches the gateway and its status updates reach the page', async () => {
  const { host, app } = await connected();
  await app.chooseSymbol('AAPL', 'APPLE INC');

  const placed = await sendLimit(app, host, { side: 'BUY', quantity: 5, price: '187.25', count: 1 });
  assert.deepEqual(
    { symbol: placed.symbol, sec_type: placed.sec_type, exchange: placed.exchange, currency: placed.currency,
      action: placed.action, quantity: placed.quantity, order_type: placed.order_type, lmt_price: placed.lmt_price,
      tif: placed.tif, account: placed.account, transmit: placed.transmit },
    { symbol: 'AAPL', sec_type: 'STK', exchange: 'SMART', currency: 'USD', action: 'BUY', quantity: '5',
      order_type: 'LMT', lmt_price: '187.25', tif: 'DAY', account: ACCOUNT, transmit: '1' });

  // The gateway rests the order (Submitted), then fills it.
  let rows = await app.waitRows('#orders-body', (r) => orderRow(r, '187.25')?.[7] === 'WORKING', 'the working order');
  assert.deepEqual(orderRow(rows, '187.25').slice(0, 4), ['AAPL', 'BUY', 'LIMIT', '5.0']);
  await host.control('tws.push_status', { order_id: placed.order_id, status: 'Filled', filled: '5', remaining: '0',
    avg_fill_price: '187.2' });
  rows = await app.waitRows('#orders-body', (r) => orderRow(r, '187.25')?.[7] === 'FILLED', 'the fill');
  assert.equal(orderRow(rows, '187.25')[5], '187.20');

  // The order log holds the order with its latest status.
  const dbRows = await dbRowsOnceFilled(host);
  const logged = dbRows.filter((r) => r.order_id === String(placed.order_id));
  assert.ok(logged.some((r) => r.status === 'FILLED' && r.account_id === ACCOUNT && r.filled_quantity === 5), JSON.stringify(dbRows));
});

test('a notice about an order is no refusal: the row works with the notice, and an unanswered order says so', async () => {
  const { host, app } = await connected();
  await app.chooseSymbol('AAPL', 'APPLE INC');

  // TWS accepts the order but first tells something about it (error 10349 with the order id).
  await host.control('tws.order_reaction', { reaction: 'notice_then_accept' });
  const placed = await sendLimit(app, host, { side: 'BUY', quantity: 4, price: '180.5', count: 1 });
  const notice = 'Order TIF was set to DAY based on order preset.';
  let rows = await app.waitRows('#orders-body', (r) => /^WORKING/.test(orderRow(r, '180.50')?.[7] || ''), 'the working order');
  assert.equal(orderRow(rows, '180.50')[7], 'WORKING' + notice);
  await host.control('tws.push_status', { order_id: placed.order_id, status: 'Filled', filled: '4', remaining: '0',
    avg_fill_price: '180.5' });
  rows = await app.waitRows('#orders-body', (r) => /^FILLED/.test(orderRow(r, '180.50')?.[7] || ''), 'the fill');
  assert.equal(orderRow(rows, '180.50')[7], 'FILLED' + notice);

  // TWS takes an order and says nothing: the page says what is known, and not as an error.
  await host.control('tws.order_reaction', { reaction: 'silent' });
  await app.page.click('#ob-buy');
  await app.page.fill('#ob-qty', '2');
  await app.page.fill('#ob-price', '170.25');
  await app.page.click('#ob-send');
  const silent = (await host.control('tws.wait_placed', { count: 2 }))[1];
  await app.waitText('#ob-status',
    `Not confirmed: Order ${silent.order_id} sent; TWS has not confirmed it yet \u2014 check the orders list`, 20000);
  assert.equal(await app.page.getAttribute('#ob-status', 'class'), 'unknown', 'not in the error colour');

  // The order log holds the notice's order as it worked and filled, with the notice as such and never a
  // reason of refusal.
  const dbRows = await dbRowsOnceFilled(host);
  const logged = dbRows.filter((r) => r.order_id === String(placed.order_id));
  assert.deepEqual([...new Set(logged.map((r) => r.status))].sort(), ['FILLED', 'WORKING'], JSON.stringify(logged));
  for (const row of logged) {
    const raw = JSON.parse(row.raw_json);
    assert.equal(raw.notice, notice, row.raw_json);
    assert.ok(!('rejectReason' in raw), row.raw_json);
  }
  assert.ok(!dbRows.some((r) => r.status === 'REJECTED'), JSON.stringify(dbRows));
});

test('a cancel is confirmed or refused, and Disconnect closes the socket', async () => {
  const { host, app } = await connected();
  await app.chooseSymbol('AAPL', 'APPLE INC');

  // Confirmed: the gateway cancels the resting order.
  await sendLimit(app, host, { side: 'BUY', quantity: 1, price: '150.5', count: 1 });
  await app.waitRows('#orders-body', (r) => orderRow(r, '150.50')?.[7] === 'WORKING', 'the first order working');
  await app.page.locator('#orders-body tr', { hasText: '150.50' }).locator('button.btn-cancel').click();
  await app.waitRows('#orders-body', (r) => orderRow(r, '150.50')?.[7] === 'CANCELLED', 'the cancel');
  assert.equal((await host.control('tws.summary')).cancels, 1);
  assert.equal(await app.text('#ob-status'), 'Order sent');

  // Refused: the gateway answers that the order cannot be cancelled.
  await host.control('tws.cancel_reaction', { reaction: 'not_cancellable' });
  await sendLimit(app, host, { side: 'SELL', quantity: 2, price: '199.75', count: 2 });
  await app.waitRows('#orders-body', (r) => orderRow(r, '199.75')?.[7] === 'WORKING', 'the second order working');
  await app.page.locator('#orders-body tr', { hasText: '199.75' }).locator('button.btn-cancel').click();
  assert.match(await app.waitText('#ob-status', /^Cancel error: /), /^Cancel error: config error: Failed to cancel order: .*cannot be cancelled/);
  assert.equal(orderRow(await app.rows('#orders-body'), '199.75')[7], 'WORKING');

  // Disconnect: the page shows it and the gateway sees its socket closed.
  assert.equal((await host.control('tws.summary')).open_sessions, 1);
  await app.press('d');
  await app.waitText('#status-text', 'Disconnected');
  assert.equal(await host.control('tws.wait_closed', { timeout_ms: 5000 }), true);
});

test('a cancel TWS does not confirm reads "Not confirmed" in amber, and the open orders are asked for again', async () => {
  const { host, app } = await connected();
  await app.chooseSymbol('AAPL', 'APPLE INC');
  const placed = await sendLimit(app, host, { side: 'BUY', quantity: 3, price: '160.5', count: 1 });
  await app.waitRows('#orders-body', (r) => orderRow(r, '160.50')?.[7] === 'WORKING', 'the order working');

  await host.control('tws.cancel_reaction', { reaction: 'silent' });
  const asked = (await host.control('tws.summary')).open_orders_requests;
  await app.page.locator('#orders-body tr', { hasText: '160.50' }).locator('button.btn-cancel').click();
  await app.waitText('#ob-status', notConfirmed(`Cancel of order ${placed.order_id}`), 20000);
  assert.equal(await app.page.getAttribute('#ob-status', 'class'), 'unknown', 'not in the error colour');
  await gatewaySummary(host, (s) => s.open_orders_requests > asked, 'the open orders asked for after the cancel');
  // TWS still lists the order: its row stays as TWS says.
  assert.equal(orderRow(await app.rows('#orders-body'), '160.50')[7], 'WORKING');
});

test('an order TWS takes without a word shows in the orders list as soon as TWS lists it, with no refresh', async () => {
  const { host, app } = await connected();
  await app.chooseSymbol('AAPL', 'APPLE INC');
  await host.control('tws.order_reaction', { reaction: 'unreported' });
  const asked = (await host.control('tws.summary')).open_orders_requests;
  await app.page.click('#ob-buy');
  await app.page.fill('#ob-qty', '6');
  await app.page.fill('#ob-price', '171.25');
  await app.page.click('#ob-send');
  const placed = (await host.control('tws.wait_placed', { count: 1 }))[0];
  await app.waitText('#ob-status', notConfirmed(`Order ${placed.order_id}`), 20000);
  assert.equal(await app.page.getAttribute('#ob-status', 'class'), 'unknown');
  // The gateway reports the order only in its answer to the open-orders request that followed.
  await gatewaySummary(host, (s) => s.open_orders_requests > asked, 'the open orders asked for after the order');
  const rows = await app.waitRows('#orders-body', (r) => orderRow(r, '171.25')?.[7] === 'WORKING', 'the order listed');
  assert.deepEqual(orderRow(rows, '171.25').slice(0, 4), ['AAPL', 'BUY', 'LIMIT', '6.0']);
});

test('a fill brings the positions at once: the closed position leaves the list without waiting for the poll', async () => {
  // A poll far beyond the test: only the fill can bring the positions.
  const { host, app } = await env.start(['--broker', 'ibkr', '--position-poll-ms', '600000']);
  await app.connect('IBKR');
  await app.waitRows('#positions-body', (r) => r.length === 2, 'the positions');
  const polled = (await host.control('tws.summary')).positions_requests;

  // The gateway fills the sell of the whole AAPL position at once (execution, statuses, commission).
  await host.control('tws.order_reaction', { reaction: 'fill' });
  await app.chooseSymbol('AAPL', 'APPLE INC');
  await sendLimit(app, host, { side: 'SELL', quantity: 100, price: '187.5', count: 1 });
  const rows = await app.waitRows('#positions-body', (r) => !r.some((c) => c[0] === 'AAPL'), 'AAPL to leave the list');
  assert.deepEqual(rows.map((r) => r.slice(0, 2)), [['TSLA', '-20.0']]);
  assert.ok((await host.control('tws.summary')).positions_requests > polled, 'the positions were asked for');
});

test('a refresh that read the positions before a fill never brings the closed position back, so it is closed once', async () => {
  // A poll far beyond the test: only the refresh and the fill read the positions.
  const { host, app } = await env.start(['--broker', 'ibkr', '--position-poll-ms', '600000']);
  await app.connect('IBKR');
  await app.waitRows('#positions-body', (r) => r.length === 2, 'AAPL and TSLA');

  // TWS leaves the open-orders request unanswered: `r`, which reads the positions first, holds them until
  // that request's deadline.
  await host.control('tws.unanswered', { message_ids: [16] });
  const before = await host.control('tws.summary');
  await app.press('r');
  await gatewaySummary(host, (s) => s.open_orders_requests > before.open_orders_requests, "the refresh's open-orders request");

  // Meanwhile AAPL is closed and fills at once; the fill brings the positions without AAPL.
  await host.control('tws.order_reaction', { reaction: 'fill' });
  await app.page.locator('#positions-body tr', { hasText: 'AAPL' }).locator('button.btn-close').click();
  const placed = await host.control('tws.wait_placed', { count: 1 });
  assert.deepEqual([placed[0].symbol, placed[0].action, placed[0].quantity], ['AAPL', 'SELL', '100']);
  await app.waitRows('#positions-body', (r) => !r.some((c) => c[0] === 'AAPL'), 'AAPL to leave the list');

  // The refresh ends without its open orders; the positions it read before the fill are older than those shown.
  await app.waitText('#status-text', /^Refresh error: .*open orders/, 20000);
  assert.deepEqual((await app.rows('#positions-body')).map((r) => r.slice(0, 2)), [['TSLA', '-20.0']]);

  // Shift+X on AAPL finds no position to close: nothing more reaches TWS.
  await host.control('tws.unanswered', { message_ids: [] });
  await app.chooseSymbol('AAPL', 'APPLE INC');
  await app.press('Shift+X');
  await app.waitText('#ob-status', /No position found for AAPL|order sent: AAPL/);
  assert.equal((await host.control('tws.placed')).length, 1, JSON.stringify(await host.control('tws.placed')));
});
