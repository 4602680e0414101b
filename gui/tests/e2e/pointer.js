// The pointer as a person's hand moves it, for the tests of which row a Close or Cancel click acts on.
'use strict';

const assert = require('node:assert/strict');
const { envelope } = require('./e2e_harness');

const DX_ACCOUNT = 'default:1001';
const NOTHING_SENT = /^Nothing was sent: the list moved under the pointer/;

// A hand's small moves from where a row came under the pointer: up to GTK's double-click distance (5 px) on
// either axis.
const SMALL_MOVES = [[1, 0], [0, 1], [-2, 0], [0, -3], [4, 2], [5, 0], [0, 5], [-5, -5]];
// How far the second click of a double-click lies from the first: closer than 5 px, or GTK takes two clicks.
const DRIFTS = [[1, 0], [0, 2], [-3, 0], [4, 4]];

// The centre of the first button of `selector` on the screen.
async function centreOf(app, selector) {
  const box = await app.page.locator(selector).first().boundingBox();
  assert.ok(box, `${selector} is shown`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// A press and release where the pointer rests: no move of its own. `count` is the press's place in a run of
// clicks (2: the second click of a double-click).
async function clickInPlace(app, count = 1) {
  await app.page.mouse.down({ clickCount: count });
  await app.page.mouse.up({ clickCount: count });
}

// Away from the row at `spot` and back onto it, as a trader aims again.
async function awayAndBack(app, spot) {
  await app.page.mouse.move(spot.x, spot.y - 60);
  await app.page.mouse.move(spot.x, spot.y);
}

// The first cell of the row under the screen point, or null.
function rowUnder(app, { x, y }) {
  return app.page.evaluate(([px, py]) => {
    const row = document.elementFromPoint(px, py)?.closest('tr');
    return row ? row.cells[0].textContent : null;
  }, [x, y]);
}

// An order of the DXtrade back end's ORDERS message, working.
function dxWorkingOrder(orderId, createdTime) {
  return {
    orderId, orderChainId: orderId, version: 1, type: 'LIMIT', status: 'WORKING', finalStatus: false,
    timeInForce: 'DAY', instruments: { AAPL: { id: 3438 } }, quantity: 10, limitPrice: 180, createdTime,
    legs: [{ instrument: 'AAPL', positionEffect: 'OPENING', legRatio: 1 }],
  };
}

// A newer AAPL order (another platform's) arrives on top of the DXtrade orders list.
async function dxOrderArrivesOnTop(host, app, orderId) {
  await host.control('dx.send', { messages: [envelope('ORDERS', DX_ACCOUNT, [dxWorkingOrder(orderId, 1765700200000)])] });
  await app.waitRows('#orders-body', (r) => r[0][0] === 'AAPL' && r.length >= 2, 'the new order on top');
}

const cancelledChains = async (host) =>
  (await host.control('dx.requests', { path: '/api/orders/cancel' })).map((r) => r.target.match(/orderChainId=(\d+)/)[1]);

const placedOrders = async (host, count, timeout_ms) =>
  (await host.control('tws.wait_placed', { count, timeout_ms })).map((o) => [o.action, o.quantity, o.symbol]);

module.exports = {
  NOTHING_SENT, SMALL_MOVES, DRIFTS, centreOf, clickInPlace, awayAndBack, rowUnder, dxOrderArrivesOnTop,
  cancelledChains, placedOrders,
};
