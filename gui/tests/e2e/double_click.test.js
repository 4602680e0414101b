// A double-click on a Close or Cancel whose row leaves, or gets a new row above it, between its two clicks: the
// second click, a pixel or a few off the first as a hand drifts, lands on the row that moved under the pointer.
// It must act on no other row than the first click did, and the status line goes on telling what the first did.
// The real page and native side against the fakes.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { setUpSuite } = require('./e2e_harness');
const { NOTHING_SENT, DRIFTS, centreOf, clickInPlace, dxOrderArrivesOnTop, cancelledChains, placedOrders } =
  require('./pointer');

const env = setUpSuite(test);

for (const [dx, dy] of DRIFTS) {
  test(`IBKR: a double-click on AAPL's Close, the second press ${dx}, ${dy} px off after AAPL left, closes AAPL only`, async () => {
    const { host, app } = await env.start(['--broker', 'ibkr']);
    await app.connect('IBKR');
    await host.control('tws.order_reaction', { reaction: 'auto' }); // a market order fills at once
    const rows = await app.waitRows('#positions-body', (r) => r.length === 2, 'two positions');
    assert.deepEqual(rows.map((r) => r[0]), ['AAPL', 'TSLA']);

    const spot = await centreOf(app, '#positions-body .btn-close');
    await app.page.mouse.move(spot.x, spot.y);
    await clickInPlace(app, 1);
    // The fill takes AAPL's row away at once (the positions are asked for right after it).
    await app.waitRows('#positions-body', (r) => r.length === 1 && r[0][0] === 'TSLA', "AAPL's row gone");
    await app.waitText('#ob-status', 'Close order sent: AAPL');
    await app.page.mouse.move(spot.x + dx, spot.y + dy);
    await clickInPlace(app, 2);

    assert.deepEqual(await placedOrders(host, 2, 1000), [['SELL', '100', 'AAPL']]);
    assert.equal(await app.text('#ob-status'), 'Close order sent: AAPL');
  });
}

for (const [dx, dy] of DRIFTS) {
  test(`DXtrade: a double-click on MSFT's Cancel, the second press ${dx}, ${dy} px off after a new top row, cancels MSFT only`, async () => {
    const { host, app } = await env.start();
    await app.connect('dxTrade');
    await app.waitRows('#orders-body', (r) => r.length === 1 && r[0][0] === 'MSFT', 'the working MSFT order');
    const said = await app.text('#ob-status');

    const spot = await centreOf(app, '#orders-body .btn-cancel');
    await app.page.mouse.move(spot.x, spot.y);
    await clickInPlace(app, 1);
    await host.control('dx.wait_requests', { path: '/api/orders/cancel', count: 1 });
    await dxOrderArrivesOnTop(host, app, 9500);
    await app.page.mouse.move(spot.x + dx, spot.y + dy);
    await clickInPlace(app, 2);

    await host.control('dx.wait_requests', { path: '/api/orders/cancel', count: 2, timeout_ms: 1000 });
    assert.deepEqual(await cancelledChains(host), ['9001']);
    // A cancel that went says nothing (its row shows what became of it); nor does the second click.
    assert.equal(await app.text('#ob-status'), said);
    assert.doesNotMatch(said, NOTHING_SENT);
  });
}
