// A Close is held back only by the program's own close: a take-profit or a protective stop of the trader's,
// or a resting order, never keeps them from getting out. The real page and native side against the fakes.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { setUpSuite, envelope, waitDbRows } = require('./e2e_harness');

const env = setUpSuite(test);

const DX_ACCOUNT = 'default:1001';
const TWS_ACCOUNT = 'DU111111';

// An AAPL order as the DXtrade back end's ORDERS message carries it.
function dxOrder(orderId, fields) {
  return Object.assign({
    orderId, orderChainId: orderId, version: 1, type: 'LIMIT', status: 'WORKING', finalStatus: false,
    timeInForce: 'DAY', instruments: { AAPL: { id: 3438 } }, createdTime: 1765800000000,
    legs: [{ instrument: 'AAPL', positionEffect: 'CLOSING', legRatio: 1 }],
  }, fields);
}

const reportOrders = (host, orders) =>
  host.control('dx.send', { messages: [envelope('ORDERS', DX_ACCOUNT, orders)] });

// The order requests the DXtrade back end has received, once there are `count` of them, as their bodies.
async function dxOrdersSent(host, count) {
  const { requests } = await host.control('dx.wait_requests', { path: '/api/orders/single', count });
  assert.equal(requests.length, count, 'order requests at the back end');
  return requests.map((r) => JSON.parse(r.body));
}

function assertClosing(body, quantity, limitPrice) {
  assert.deepEqual(
    { side: body.orderSide, type: body.orderType, quantity: body.quantity, limitPrice: body.limitPrice,
      effect: body.legs[0].positionEffect },
    { side: 'SELL', type: 'LIMIT', quantity, limitPrice, effect: 'CLOSING' });
}

// The close's answer reached the page and was no refusal.
async function assertCloseAnswered(app, before) {
  const shown = await app.waitText('#ob-status', new RegExp(`^(?!${before}$)(?!Closing ).+`));
  assert.doesNotMatch(shown, /error|nothing was sent/i);
}

function clearStatus(app) {
  return app.page.evaluate(() => { document.getElementById('ob-status').textContent = ''; });
}

const closeButton = (app, symbol) =>
  app.page.locator('#positions-body tr', { hasText: symbol }).locator('button.btn-close');

// With DXtrade's AAPL 100 long on the page: Close sends SELL LIMIT 100 @ 187.46 and the back end takes it.
// Gives the id the back end gave the close's order.
async function closeDxAaplLong(host, app) {
  await app.waitRows('#positions-body', (r) => r.length === 1 && r[0][1] === '100.0', 'AAPL 100 long');
  await app.chooseSymbol('AAPL', 'Apple Inc.');
  await app.waitText('#ob-quote', /^187\.49/);
  await closeButton(app, 'AAPL').click();
  assertClosing((await dxOrdersSent(host, 1))[0], -100, 187.46);
  await assertCloseAnswered(app, '');
  return (await host.control('dx.taken_order_ids'))[0];
}

test('DXtrade: a take-profit from the order bar does not hold Close or Shift+X back; only the close itself does', async () => {
  const { host, app } = await env.start();
  await app.connect('dxTrade');
  await host.control('dx.send', { messages: [envelope('POSITIONS', DX_ACCOUNT, [{
    uid: `${DX_ACCOUNT}-p1`, accountId: DX_ACCOUNT, positionKey: { instrumentId: 3438, positionCode: 'P-AAPL-1' },
    quantity: 200, costBasis: 187.5, cost: 37500, time: 1765700000000 }])] });
  await app.waitRows('#positions-body', (r) => r.length === 1 && r[0][1] === '200.0', 'AAPL 200 long');
  await app.chooseSymbol('AAPL', 'Apple Inc.');
  await app.waitText('#ob-quote', /^187\.49/);

  // The take-profit: SELL LIMIT 50 @ 195 from the order bar, working at the back end.
  await app.page.click('#ob-sell');
  await app.page.fill('#ob-qty', '50');
  await app.page.fill('#ob-price', '195');
  await app.page.click('#ob-send');
  await app.waitText('#ob-status', 'Order sent');
  const [takeProfit] = await host.control('dx.taken_order_ids');
  assertClosing((await dxOrdersSent(host, 1))[0], -50, 195);
  await reportOrders(host, [dxOrder(takeProfit, { quantity: -50, limitPrice: 195 })]);
  await app.waitRows('#orders-body', (r) => r.some((c) => c[4] === '195.00' && c[7] === 'WORKING'), 'the take-profit working');

  // Close sends the close of the whole position.
  await app.page.locator('#ob-price').blur();
  await closeButton(app, 'AAPL').click();
  assertClosing((await dxOrdersSent(host, 2))[1], -200, 187.46);
  await assertCloseAnswered(app, 'Order sent');
  const closeId = (await host.control('dx.taken_order_ids'))[1];

  // Shift+X meanwhile: the close just sent holds it back, and says which order and why.
  await clearStatus(app);
  await app.press('Shift+X');
  await app.waitText('#ob-status',
    `Error: Close order ${closeId} (SELL 200 AAPL LIMIT 187.46) is not reported yet: nothing was sent`);
  await reportOrders(host, [dxOrder(closeId, { quantity: -200, limitPrice: 187.46 })]);
  await app.waitRows('#orders-body', (r) => r.some((c) => c[4] === '187.46' && c[7] === 'WORKING'), 'the close working');
  await clearStatus(app);
  await app.press('Shift+X');
  await app.waitText('#ob-status', `Error: Close order ${closeId} (SELL 200 AAPL LIMIT 187.46) is still working: ` +
    'cancel it or wait for its fill: nothing was sent');
  assert.equal((await host.control('dx.requests', { path: '/api/orders/single' })).length, 2);

  // The back end refuses the close: Shift+X sends its own, the take-profit still working.
  await reportOrders(host, [dxOrder(closeId, { version: 2, quantity: -200, limitPrice: 187.46, status: 'REJECTED',
    finalStatus: true })]);
  await app.waitRows('#orders-body', (r) => r.some((c) => c[4] === '187.46' && c[7].startsWith('REJECTED')), 'the close refused');
  await clearStatus(app);
  await app.press('Shift+X');
  assertClosing((await dxOrdersSent(host, 3))[2], -200, 187.51);
  await assertCloseAnswered(app, '');

  // The order log holds what the back end reported of both.
  const dbRows = await waitDbRows(host, (rows) => rows.some((r) => r.status === 'REJECTED'));
  const statuses = (id) => [...new Set(dbRows.filter((r) => r.order_id === String(id)).map((r) => r.status))];
  assert.deepEqual(statuses(takeProfit), ['WORKING']);
  assert.deepEqual(statuses(closeId), ['WORKING', 'REJECTED']);
});

test('DXtrade: a protective stop reported at connect holds neither Close nor the half close back', async () => {
  const { host, app } = await env.start();
  await host.control('dx.hold_order', { account: DX_ACCOUNT, order: dxOrder(8001, {
    type: 'STOP', stopPrice: 180, quantity: -30, timeInForce: 'GTC' }) });
  await app.connect('dxTrade');
  await app.waitRows('#orders-body', (r) => r.some((c) => c[0] === 'AAPL' && c[2] === 'STOP' && c[7] === 'WORKING'),
    'the protective stop');
  const closeId = await closeDxAaplLong(host, app);

  // Refused by the back end, the close leaves the next free: the half close (Shift+C) sends half.
  await reportOrders(host, [dxOrder(closeId, { quantity: -100, limitPrice: 187.46, status: 'REJECTED', finalStatus: true })]);
  await app.waitRows('#orders-body', (r) => r.some((c) => c[4] === '187.46' && c[7].startsWith('REJECTED')), 'the close refused');
  await clearStatus(app);
  await app.press('Shift+C');
  assertClosing((await dxOrdersSent(host, 2))[1], -50, 187.51);
  await assertCloseAnswered(app, '');
});

test('IBKR: a resting sell does not hold Close back; ten more clicks while the close works send nothing', async () => {
  const { host, app } = await env.start(['--broker', 'ibkr']);
  await app.connect('IBKR');
  await app.waitRows('#positions-body', (r) => r.some((c) => c[0] === 'AAPL' && c[1] === '100.0'), 'AAPL 100 long');
  await app.chooseSymbol('AAPL', 'APPLE INC');

  // The resting SELL LIMIT 100 @ 250 from the order bar.
  await app.page.click('#ob-sell');
  await app.page.fill('#ob-qty', '100');
  await app.page.fill('#ob-price', '250');
  await app.page.click('#ob-send');
  await app.waitText('#ob-status', 'Order sent');
  const [resting] = await host.control('tws.wait_placed', { count: 1 });
  await app.waitRows('#orders-body', (r) => r.some((c) => c[4] === '250.00' && c[7] === 'WORKING'), 'the resting sell');

  // Close sends; no quote from the gateway, so at market.
  await app.page.locator('#ob-price').blur();
  await closeButton(app, 'AAPL').click();
  const placed = await host.control('tws.wait_placed', { count: 2 });
  assert.equal(placed.length, 2);
  const close = placed[1];
  assert.deepEqual([close.action, close.quantity, close.order_type], ['SELL', '100', 'MKT']);
  await assertCloseAnswered(app, 'Order sent');
  await app.waitRows('#orders-body', (r) => r.some((c) => c[2] === 'MARKET' && c[7] === 'WORKING'), 'the close working');
  // TWS gives no order times: the order sent last is on top all the same, as on DXtrade.
  assert.deepEqual((await app.rows('#orders-body')).map((c) => [c[2], c[4]]), [['MARKET', '--'], ['LIMIT', '250.00']]);

  // Ten clicks while the close works: each is answered, names the close, and sends nothing.
  const held = `Close error: Close order ${close.order_id} (SELL 100 AAPL MARKET) is still working: ` +
    'cancel it or wait for its fill: nothing was sent';
  for (let click = 0; click < 10; click++) {
    await clearStatus(app);
    await closeButton(app, 'AAPL').click();
    await app.waitText('#ob-status', held);
  }
  assert.equal((await host.control('tws.placed')).length, 2);

  // The order log holds both orders as the gateway reported them, and no other.
  const dbRows = await waitDbRows(host, (rows) => new Set(rows.map((r) => r.order_id)).size >= 2);
  assert.deepEqual([...new Set(dbRows.map((r) => r.order_id))].sort(),
    [String(resting.order_id), String(close.order_id)].sort());
  for (const row of dbRows) {
    assert.equal(row.account_id, TWS_ACCOUNT);
    assert.notEqual(row.status, 'REJECTED');
  }
  assert.ok(dbRows.some((r) => r.order_id === String(close.order_id) && r.status === 'WORKING'), JSON.stringify(dbRows));

  // Cancelled unfilled, the close frees the next at once.
  await app.page.locator('#orders-body tr', { hasText: 'MARKET' }).locator('button.btn-cancel').click();
  await app.waitRows('#orders-body', (r) => r.some((c) => c[2] === 'MARKET' && c[7] === 'CANCELLED'), 'the close cancelled');
  await closeButton(app, 'AAPL').click();
  assert.equal((await host.control('tws.wait_placed', { count: 3 })).length, 3);
});

test('DXtrade: a resting close still holds Close back after a disconnect and a connect, until it ends', async () => {
  const { host, app } = await env.start();
  await app.connect('dxTrade');
  const closeId = await closeDxAaplLong(host, app);
  // The close rests at its limit, and the back end still holds it for the next connection.
  const resting = dxOrder(closeId, { quantity: -100, limitPrice: 187.46 });
  await reportOrders(host, [resting]);
  await host.control('dx.hold_order', { account: DX_ACCOUNT, order: resting });
  const closeWorks = (r) => r.some((c) => c[4] === '187.46' && c[7] === 'WORKING');
  await app.waitRows('#orders-body', closeWorks, 'the close resting');

  await app.press('d');
  await app.waitText('#status-text', 'Disconnected');
  await app.reconnect('dxTrade');
  await app.waitRows('#orders-body', closeWorks, 'the close resting, as the new connection reports it');
  await app.waitRows('#positions-body', (r) => r.length === 1 && r[0][1] === '100.0', 'AAPL 100 long again');
  await app.waitText('#ob-quote', /^187\.49/);

  await clearStatus(app);
  await closeButton(app, 'AAPL').click();
  await app.waitText('#ob-status', `Close error: Close order ${closeId} (SELL 100 AAPL LIMIT 187.46) is still ` +
    'working: cancel it or wait for its fill: nothing was sent');
  assert.equal((await host.control('dx.requests', { path: '/api/orders/single' })).length, 1);
  assert.equal(await host.control('dx.taken_orders'), 1, 'orders the back end took');

  // Cancelled unfilled at the back end, the kept close frees the next at once.
  await reportOrders(host, [dxOrder(closeId, { version: 2, quantity: -100, limitPrice: 187.46, status: 'CANCELED',
    finalStatus: true })]);
  await app.waitRows('#orders-body', (r) => r.some((c) => c[4] === '187.46' && c[7].startsWith('CANCEL')), 'the close cancelled');
  await closeButton(app, 'AAPL').click();
  assertClosing((await dxOrdersSent(host, 2))[1], -100, 187.46);
});

// A close that filled frees the next once the position has shown the fill, also when the trader has bought
// back to the same size before the next Close.
const aaplPosition = (quantity) => envelope('POSITIONS', DX_ACCOUNT, quantity === 0 ? [] : [{
  uid: `${DX_ACCOUNT}-p1`, accountId: DX_ACCOUNT, positionKey: { instrumentId: 3438, positionCode: 'P-AAPL-1' },
  quantity, costBasis: 187.5, cost: 187.5 * quantity, time: 1765700000000 }]);

// The back end reports `orderId` filled at `price` and the AAPL position then held.
const reportFill = (host, orderId, quantity, price, positionAfter, fields = {}) =>
  host.control('dx.send', { messages: [
    envelope('ORDERS', DX_ACCOUNT, [dxOrder(orderId, Object.assign({ version: 2, quantity, limitPrice: price,
      status: 'COMPLETED', finalStatus: true, filledQuantity: quantity, averagePrice: price }, fields))]),
    aaplPosition(positionAfter)] });

test('DXtrade: out and back in at the same size, Close sends at once', async () => {
  const { host, app } = await env.start();
  await app.connect('dxTrade');
  const closeId = await closeDxAaplLong(host, app);
  await reportFill(host, closeId, -100, 187.46, 0);
  await app.waitRows('#positions-body', (r) => r.length === 0, 'AAPL closed');

  // Bought back: BUY LIMIT 100 @ 187.51 from the order bar, filled at once.
  await app.page.click('#ob-buy');
  await app.page.fill('#ob-qty', '100');
  await app.page.fill('#ob-price', '187.51');
  await app.page.click('#ob-send');
  await app.waitText('#ob-status', 'Order sent');
  await dxOrdersSent(host, 2);
  const buyId = (await host.control('dx.taken_order_ids'))[1];
  await reportFill(host, buyId, 100, 187.51, 100,
    { side: 'BUY', legs: [{ instrument: 'AAPL', positionEffect: 'OPENING', legRatio: 1 }] });
  await app.waitRows('#positions-body', (r) => r.length === 1 && r[0][1] === '100.0', 'AAPL 100 long again');

  await app.page.locator('#ob-price').blur();
  await clearStatus(app);
  await closeButton(app, 'AAPL').click();
  assertClosing((await dxOrdersSent(host, 3))[2], -100, 187.46);
  await assertCloseAnswered(app, '');
});

test('DXtrade: a half close that filled, then the half bought back: Shift+C sends the next half at once', async () => {
  const { host, app } = await env.start();
  await app.connect('dxTrade');
  await app.waitRows('#positions-body', (r) => r.length === 1 && r[0][1] === '100.0', 'AAPL 100 long');
  await app.chooseSymbol('AAPL', 'Apple Inc.');
  await app.waitText('#ob-quote', /^187\.49/);
  await app.page.locator('#ob-symbol').blur();

  await app.press('Shift+C');
  assertClosing((await dxOrdersSent(host, 1))[0], -50, 187.51);
  await assertCloseAnswered(app, '');
  const [halfId] = await host.control('dx.taken_order_ids');
  // The back end reports the half filled and the position at 50, then the trader's buy of 50 back at 100.
  await reportFill(host, halfId, -50, 187.51, 50);
  await app.waitRows('#positions-body', (r) => r.length === 1 && r[0][1] === '50.0', 'AAPL 50 long');
  await host.control('dx.send', { messages: [aaplPosition(100)] });
  await app.waitRows('#positions-body', (r) => r.length === 1 && r[0][1] === '100.0', 'AAPL 100 long again');

  await clearStatus(app);
  await app.press('Shift+C');
  assertClosing((await dxOrdersSent(host, 2))[1], -50, 187.51);
  await assertCloseAnswered(app, '');
});
