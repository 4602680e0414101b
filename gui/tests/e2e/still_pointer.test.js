// A trader who clicks again and again without moving the mouse, because nothing seems to happen, or whose hand
// moves it a pixel or two between the clicks, acts only on the row he pointed at: when that row leaves (its close
// filled) or a new row arrives above it, the row that comes under the pointer takes no click until the pointer
// has clearly moved onto it (away and back). The real page and native side against the fakes; the mouse is
// pressed in place, as a person's hand rests on it.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { setUpSuite, WAIT_MS } = require('./e2e_harness');
const {
  NOTHING_SENT, SMALL_MOVES, centreOf, clickInPlace, awayAndBack, rowUnder, dxOrderArrivesOnTop, cancelledChains,
  placedOrders,
} = require('./pointer');

const env = setUpSuite(test);

const CLICK_GAP_MS = 500;

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// A click after each of a hand's small moves from `spot`, where the row `row` came under the pointer.
async function clicksAfterSmallMoves(app, spot, row) {
  for (const [dx, dy] of SMALL_MOVES) {
    const place = { x: spot.x + dx, y: spot.y + dy };
    await app.page.mouse.move(place.x, place.y);
    assert.equal(await rowUnder(app, place), row, `moved by ${dx}, ${dy}`);
    await clickInPlace(app);
  }
}

test('IBKR: Close clicked again in place or after small moves closes AAPL once and never TSLA, which moved up under it', async () => {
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
  await clicksAfterSmallMoves(app, spot, 'TSLA');
  // An order of the last click has a moment to arrive.
  assert.deepEqual(await placedOrders(host, 2, 1000), [['SELL', '100', 'AAPL']]);
  await app.waitText('#ob-status', NOTHING_SENT);

  // Moved away and back onto TSLA's Close, the pointer closes TSLA.
  await awayAndBack(app, spot);
  await clickInPlace(app);
  assert.deepEqual(await placedOrders(host, 2), [['SELL', '100', 'AAPL'], ['BUY', '20', 'TSLA']]);
});

test('DXtrade: a new order on top takes no Cancel click from the still pointer nor after small moves; moved onto, it does', async () => {
  const { host, app } = await env.start();
  await app.connect('dxTrade');
  await app.waitRows('#orders-body', (r) => r.length === 1 && r[0][0] === 'MSFT', 'the working MSFT order');

  const spot = await centreOf(app, '#orders-body .btn-cancel');
  await app.page.mouse.move(spot.x, spot.y);
  await clickInPlace(app);
  await host.control('dx.wait_requests', { path: '/api/orders/cancel', count: 1 });

  // The back end still reports the MSFT order working; a newer AAPL order arrives on top, under the pointer.
  await dxOrderArrivesOnTop(host, app, 9500);
  assert.equal(await rowUnder(app, spot), 'AAPL');
  for (let click = 0; click < 3; click++) {
    await clickInPlace(app);
    await pause(CLICK_GAP_MS);
  }
  await clicksAfterSmallMoves(app, spot, 'AAPL');
  await app.waitText('#ob-status', NOTHING_SENT);
  await host.control('dx.wait_requests', { path: '/api/orders/cancel', count: 2, timeout_ms: 1000 });
  assert.deepEqual(await cancelledChains(host), ['9001']);

  await awayAndBack(app, spot);
  await clickInPlace(app);
  await host.control('dx.wait_requests', { path: '/api/orders/cancel', count: 2 });
  assert.deepEqual(await cancelledChains(host), ['9001', '9500']);
});
