// Interactive Brokers end to end when the gateway refuses or goes quiet: refusals reach the page and the
// order log, a silent or black-holed gateway is shown as such.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { setUpSuite } = require('./e2e_harness');

const env = setUpSuite(test);

async function connected() {
  const { host, app } = await env.start(['--broker', 'ibkr']);
  await app.connect('IBKR');
  return { host, app };
}

async function sendLimit(app, price) {
  await app.page.click('#ob-buy');
  await app.page.fill('#ob-qty', '3');
  await app.page.fill('#ob-price', price);
  await app.page.click('#ob-send');
}

const orderRow = (rows, price) => rows.find((r) => r[4] === price);

async function waitDb(host, predicate, what) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const rows = await host.dbRows();
    if (predicate(rows)) return rows;
    if (Date.now() > deadline) throw new Error(`orders.db: timed out waiting for ${what}; rows ${JSON.stringify(rows)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('an order the gateway refuses shows as REJECTED with its reason and is in orders.db', async () => {
  const { host, app } = await connected();
  await app.chooseSymbol('AAPL', 'APPLE INC');

  // Error 201 for the order id, then an Inactive status, and never an open order.
  await host.control('tws.order_reaction', { reaction: 'reject' });
  await sendLimit(app, '101.25');
  await app.waitText('#ob-status', 'Error: Order rejected: Order rejected - Reason: fake gateway refused the order');
  const rows = await app.waitRows('#orders-body', (r) => /^REJECTED/.test(orderRow(r, '101.25')?.[7] || ''), 'the refused order');
  assert.deepEqual(orderRow(rows, '101.25').slice(0, 4), ['AAPL', 'BUY', 'LIMIT', '3.0']);
  assert.match(orderRow(rows, '101.25')[7], /fake gateway refused the order/);

  // The read-only API setting: error 321 alone.
  await host.control('tws.order_reaction', { reaction: 'read_only' });
  await sendLimit(app, '102.50');
  await app.waitText('#ob-status', /^Error: Order rejected: Error validating request.*Read-Only mode\.$/);
  await app.waitRows('#orders-body', (r) => /^REJECTED/.test(orderRow(r, '102.50')?.[7] || ''), 'the read-only refusal');

  const placed = await host.control('tws.placed');
  assert.equal(placed.length, 2);
  // Every report without a version is a row of its own: the error and the Inactive status give two.
  const refusedRows = (db, order) => db.filter((r) => r.order_id === String(order.order_id) && r.status === 'REJECTED');
  const db = await waitDb(host, (r) => placed.every((o) => refusedRows(r, o).length > 0), 'both refusals');
  const reasons = ['Order rejected - Reason: fake gateway refused the order', /Read-Only mode\.$/];
  placed.forEach((order, i) => {
    for (const logged of refusedRows(db, order)) {
      assert.deepEqual([logged.instrument, logged.side, logged.quantity, logged.limit_price],
        ['AAPL', 'BUY', 3, i === 0 ? 101.25 : 102.5]);
      const reason = JSON.parse(logged.raw_json).rejectReason;
      if (typeof reasons[i] === 'string') assert.equal(reason, reasons[i]);
      else assert.match(reason, reasons[i]);
    }
  });
});

test('an order for a symbol TWS cannot define is refused on the page and REJECTED in orders.db, never working', async () => {
  const { host, app } = await connected();
  // A typo in the symbol box, sent as it stands.
  await app.page.fill('#ob-symbol', 'AAPL!');
  await app.page.locator('#ob-symbol').blur();
  await app.page.click('#ob-buy');
  await app.page.fill('#ob-qty', '200');
  await app.page.fill('#ob-price', '187.5');
  await app.page.click('#ob-send');
  const reason = 'No security definition has been found for the request';
  await app.waitText('#ob-status', `Error: Order rejected: ${reason}`);
  const rows = await app.waitRows('#orders-body', (r) => r.some((c) => c[0] === 'AAPL!'), 'the refused order');
  assert.deepEqual(rows.filter((c) => c[0] === 'AAPL!').map((c) => c.slice(0, 5).concat(c[7])),
    [['AAPL!', 'BUY', 'LIMIT', '200.0', '187.50', 'REJECTED' + reason]]);

  const [placed] = await host.control('tws.placed');
  const db = await waitDb(host, (r) => r.some((o) => o.order_id === String(placed.order_id)), 'the refusal');
  const logged = db.filter((r) => r.order_id === String(placed.order_id));
  for (const row of logged) {
    assert.deepEqual([row.instrument, row.side, row.quantity, row.limit_price, row.status],
      ['AAPL!', 'BUY', 200, 187.5, 'REJECTED']);
    assert.equal(JSON.parse(row.raw_json).rejectReason, reason);
  }
  assert.ok(!(await app.rows('#positions-body')).some((c) => c[0] === 'AAPL!'));
});

test('a gateway that goes silent after connect shows Disconnected, and an order then fails with not connected', async () => {
  const { host, app } = await connected();
  await host.control('tws.black_hole', {});
  // The keep-alive notices it (short timings in the host); the socket itself never closes.
  await app.waitText('#status-text', 'Disconnected: no data from the broker for 2.5 s', 20000);

  // The native side refuses an order on the dead connection instead of answering "submitted".
  const answer = await app.page.evaluate(() => window.__TALLOMIR__.invoke('place_order',
    { symbol: 'AAPL', side: 'BUY', orderType: 'LIMIT', quantity: 1, price: 100, tif: 'DAY' })
    .then((r) => ({ ok: true, r }), (e) => ({ ok: false, e: String(e && e.message ? e.message : e) })));
  assert.equal(answer.ok, false, JSON.stringify(answer));
  assert.match(answer.e, /not connected/i);
  assert.equal((await host.control('tws.placed')).length, 0);
});

test('connect to a gateway that answers nothing after the handshake fails within its bound', async () => {
  const { host, app } = await env.start(['--broker', 'ibkr']);
  await host.control('tws.unanswered', { message_ids: [17, 61, 16, 62] });
  await app.press('c');
  assert.match(await app.waitText('#status-text', /^Error: /, 20000), /did not answer/);
  assert.equal(await app.page.locator('#status-text.error').count(), 1);
});

test('a refresh whose fetches fail says so in the error colour and keeps the lists', async () => {
  const { host, app } = await connected();
  await app.waitRows('#positions-body', (r) => r.length === 2, 'the positions');
  await host.control('tws.unanswered', { message_ids: [61, 16] });
  await app.press('r');
  const text = await app.waitText('#status-text', /^Refresh error: /, 20000);
  assert.match(text, /Failed to fetch positions/);
  assert.equal(await app.page.locator('#status-text.error').count(), 1);
  assert.equal((await app.rows('#positions-body')).length, 2);

  await host.control('tws.unanswered', { message_ids: [] });
  await app.press('r');
  await app.waitText('#status-text', 'Refreshed', 20000);
  assert.equal(await app.page.locator('#status-text.error').count(), 0);
});
