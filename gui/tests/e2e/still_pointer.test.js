// A trader who clicks again and again without moving the mouse, because nothing seems to happen, acts only
// on the row he pointed at: when that row leaves (its close filled) or a new row arrives above it, the row
// that comes under the still pointer takes no click until the pointer moves. The real page and native side
// against the fakes; the mouse is moved once and pressed in place, as a person's hand rests on it.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { setUpSuite, envelope, WAIT_MS } = require('./e2e_harness');

const env = setUpSuite(test);

const DX_ACCOUNT = 'default:1001';
const NOTHING_SENT = /^Nothing was sent: the list moved under the pointer/;
const CLICK_GAP_MS = 500;

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// The centre of the first button of `selector` on the screen.
async function centreOf(app, selector) {
  const box = await app.page.locator(selector).first().boundingBox();
  assert.ok(box, `${selector} is shown`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// A press and release where the pointer rests: no move of its own.
async function clickInPlace(app) {
  await app.page.mouse.down();
  await app.page.mouse.up();
}

// The first cell of the row under the screen point, or null.
function rowUnder(app, { x, y }) {
  return app.page.evaluate(([px, py]) => {
    const row = document.elementFromPoint(px, py)?.closest('tr');
    return row ? row.cells[0].textContent : null;
  }, [x, y]);
}

test('IBKR: Close clicked again and again in place closes AAPL once and never TSLA, which moved up under it', async () => {
  const { host, app } = await env.start(['--broker', 'ibkr']);
  await app.connect('IBKR');
  await host.control('tws.order_reaction', { reaction: 'auto' }); // a market order fills at once
  const rows = await app.waitRows('#positions-body', (r) => r.length === 2, 'two positions');
  assert.deepEqual(rows.map((r) => r.slice(0, 2)), [['AAPL', '100.0'], ['TSLA', '-20.0']]);

  const spot = await centreOf(app, '#positions-body .btn-close');
  await app.page.mouse.move(spot.x, spot.y);
  // Clicks as a worried trader does until TSLA has stood under the pointer for a few of them (or a second
  // order went out).
  let clicksOnTsla = 0;
  let placed = [];
  const deadline = Date.now() + WAIT_MS;
  while (clicksOnTsla < 4 && placed.length < 2) {
    assert.ok(Date.now() < deadline, `AAPL's row never left; rows ${JSON.stringify(await app.rows('#positions-body'))}`);
    const under = await rowUnder(app, spot);
    await clickInPlace(app);
    if (under === 'TSLA') clicksOnTsla++;
    await pause(CLICK_GAP_MS);
    placed = await host.control('tws.placed');
  }
  // An order of the last click has a moment to arrive.
  placed = await host.control('tws.wait_placed', { count: 2, timeout_ms: 1000 });
  assert.deepEqual(placed.map((o) => [o.action, o.quantity, o.symbol]), [['SELL', '100', 'AAPL']]);
  await app.waitText('#ob-status', NOTHING_SENT);

  // Moved onto TSLA's Close, the pointer closes TSLA.
  await app.page.mouse.move(spot.x + 3, spot.y + 1);
  await clickInPlace(app);
  const both = await host.control('tws.wait_placed', { count: 2 });
  assert.deepEqual(both.map((o) => [o.action, o.quantity, o.symbol]), [['SELL', '100', 'AAPL'], ['BUY', '20', 'TSLA']]);
});

// An order of the DXtrade back end's ORDERS message, working.
function dxWorkingOrder(orderId, createdTime) {
  return {
    orderId, orderChainId: orderId, version: 1, type: 'LIMIT', status: 'WORKING', finalStatus: false,
    timeInForce: 'DAY', instruments: { AAPL: { id: 3438 } }, quantity: 10, limitPrice: 180, createdTime,
    legs: [{ instrument: 'AAPL', positionEffect: 'OPENING', legRatio: 1 }],
  };
}

const cancelledChains = async (host) =>
  (await host.control('dx.requests', { path: '/api/orders/cancel' })).map((r) => r.target.match(/orderChainId=(\d+)/)[1]);

test('DXtrade: a new order on top takes no Cancel click from the still pointer; moved onto, it does', async () => {
  const { host, app } = await env.start();
  await app.connect('dxTrade');
  await app.waitRows('#orders-body', (r) => r.length === 1 && r[0][0] === 'MSFT', 'the working MSFT order');

  const spot = await centreOf(app, '#orders-body .btn-cancel');
  await app.page.mouse.move(spot.x, spot.y);
  await clickInPlace(app);
  await host.control('dx.wait_requests', { path: '/api/orders/cancel', count: 1 });

  // The back end still reports the MSFT order working; a newer AAPL order arrives on top, under the pointer.
  await host.control('dx.send', { messages: [envelope('ORDERS', DX_ACCOUNT, [dxWorkingOrder(9500, 1765700200000)])] });
  await app.waitRows('#orders-body', (r) => r.length === 2 && r[0][0] === 'AAPL', 'the new order on top');
  assert.equal(await rowUnder(app, spot), 'AAPL');
  for (let click = 0; click < 3; click++) {
    await clickInPlace(app);
    await pause(CLICK_GAP_MS);
  }
  await app.waitText('#ob-status', NOTHING_SENT);
  assert.deepEqual(await cancelledChains(host), ['9001']);

  await app.page.mouse.move(spot.x + 3, spot.y + 1);
  await clickInPlace(app);
  await host.control('dx.wait_requests', { path: '/api/orders/cancel', count: 2 });
  assert.deepEqual(await cancelledChains(host), ['9001', '9500']);
});
