// Failure paths a trader meets, end to end: the page shows each one and stays usable.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { setUpSuite } = require('./e2e_harness');

const env = setUpSuite(test);

// A loopback port on which nothing listens.
function closedPort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function assertDisconnectedControls(app) {
  assert.equal(await app.text('#connect-btn'), 'Connect');
  assert.equal(await app.page.locator('#connect-btn').isEnabled(), true);
  assert.equal(await app.page.locator('#order-bar').isHidden(), true);
  assert.equal(await app.text('#status-dot'), '');
  assert.equal(await app.page.locator('#status-dot').getAttribute('class'), 'disconnected');
}

test('a connect that fails shows why, changes nothing and can be retried', async (t) => {
  const cases = [
    { what: 'wrong password', args: ['--password', 'not-the-password'],
      status: /^Error: Connection failed: HTTP error: HTTP 401 from http:\/\/127\.0\.0\.1:\d+\/api\/auth\/login: .*Invalid credentials/ },
    { what: 'DXtrade back end down', args: async () => ['--base-url', `http://127.0.0.1:${await closedPort()}`],
      status: /^Error: Connection failed: HTTP error: / },
    { what: 'live account without allow_live', args: ['--live-account', 'default:1001'],
      status: /^Error: Connection failed: live account guard: account default:1001 is not a paper account \(paperMoney=Some\(false\)\)/ },
    { what: 'TWS not running', args: async () => ['--broker', 'ibkr', '--gateway', `127.0.0.1:${await closedPort()}`],
      status: /^Error: Connection failed: config error: / },
    { what: 'no configuration', args: ['--no-config'],
      status: /^Error: No config loaded\. Press Escape to configure\.$/ },
    { what: 'no stored login', args: ['--no-credentials'],
      status: /^Error: Connection failed: config error: Failed to load username from keyring: No matching entry found in secure storage$/ },
  ];
  for (const c of cases) {
    await t.test(c.what, async () => {
      const args = typeof c.args === 'function' ? await c.args() : c.args;
      const { app } = await env.start(args);
      await app.press('c');
      const shown = await app.waitText('#status-text', /^Error: /);
      assert.match(shown, c.status);
      await assertDisconnectedControls(app);
      const state = await app.page.evaluate(() => window.__TALLOMIR__.invoke('get_state'));
      assert.equal(state.connected, false);
      // A second try meets the same answer: nothing was left half-connected.
      await app.page.evaluate(() => { document.getElementById('status-text').textContent = ''; });
      await app.press('c');
      assert.match(await app.waitText('#status-text', /^Error: /), c.status);
      await env.closeAll();
    });
  }
});

// A settings folder where orders.db cannot be opened (here a folder holds its name, which stops root too):
// the connect fails before anything is shown, so no order is ever traded unrecorded.
test('an order log that cannot be opened fails the connect, and nothing is stored', async () => {
  const { host, app } = await env.start();
  const folder = path.join(host.settings, 'tallomir');
  fs.mkdirSync(path.join(folder, 'orders.db'));
  await app.press('c');
  assert.equal(await app.waitText('#status-text', /^Error: /),
    'Error: Order log unavailable: Failed to open orders DB: unable to open database file');
  await assertDisconnectedControls(app);
  const state = await app.page.evaluate(() => window.__TALLOMIR__.invoke('get_state'));
  assert.deepEqual(state, { connected: false, account: null, state: null });
  assert.deepEqual(fs.readdirSync(folder).sort(), ['config.toml', 'orders.db']);
  assert.deepEqual(fs.readdirSync(path.join(folder, 'orders.db')), []);
});

test('the stream dropping mid-session shows the page disconnected', async () => {
  const { host, app } = await env.start();
  await app.connect('dxTrade');
  await app.waitRows('#positions-body', (r) => r.length === 1, 'the position');

  await host.control('dx.close_stream');
  await app.waitText('#status-text', 'Disconnected: the broker closed the connection');
  await assertDisconnectedControls(app);
  assert.equal((await app.rows('#positions-body')).length, 0);
  const state = await app.page.evaluate(() => window.__TALLOMIR__.invoke('get_state'));
  assert.equal(state.connected, false);

  // The trader reconnects and is trading again on a new stream.
  await app.connect('dxTrade');
  await app.waitRows('#positions-body', (r) => r.length === 1, 'the position again');
  assert.equal(await host.control('dx.stream_count'), 2);
});

test('a stream that goes silent (open, no bytes, no pongs) shows the page disconnected', async () => {
  const { host, app } = await env.start();
  await app.connect('dxTrade');
  await app.waitRows('#positions-body', (r) => r.length === 1, 'the position');

  // What a network drop or a sleeping laptop looks like: TCP stays open and nothing passes.
  await host.control('dx.black_hole');
  await app.waitText('#status-text', 'Disconnected: no data from the broker for 3 s');
  await assertDisconnectedControls(app);
  const state = await app.page.evaluate(() => window.__TALLOMIR__.invoke('get_state'));
  assert.equal(state.connected, false);
});

test('a refused order and a refused close show the back end\'s reason in the order bar', async () => {
  const { host, app } = await env.start();
  await app.connect('dxTrade');
  await app.waitRows('#positions-body', (r) => r.length === 1, 'the position');
  await app.chooseSymbol('AAPL', 'Apple Inc.');

  await host.control('dx.script', { method: 'POST', path: '/api/orders/single', status: 400,
    body: '{"error":"Insufficient buying power"}' });
  await app.page.fill('#ob-qty', '1000000');
  await app.page.fill('#ob-price', '187.25');
  await app.page.click('#ob-send');
  assert.match(await app.waitText('#ob-status', /^Error: /),
    /^Error: HTTP error: HTTP 400 from http:\/\/127\.0\.0\.1:\d+\/api\/orders\/single: .*Insufficient buying power/);
  assert.equal(await app.page.locator('#ob-send').isEnabled(), true);

  // A close of a symbol without a position never reaches the back end.
  const before = (await host.control('dx.requests', { path: '/api/orders/single' })).length;
  await app.chooseSymbol('MSFT', 'Microsoft Corp.');
  await app.press('Shift+X');
  await app.waitText('#ob-status', 'Error: No position found for MSFT');
  assert.equal((await host.control('dx.requests', { path: '/api/orders/single' })).length, before);
});

test('an order for a symbol the back end has no instrument for is refused and nothing is traded', async () => {
  const { host, app } = await env.start();
  await app.connect('dxTrade');
  await app.waitRows('#positions-body', (r) => r.length === 1, 'the position');
  // A typo in the symbol box, sent as it stands.
  await app.page.fill('#ob-symbol', 'AAPL!');
  await app.page.locator('#ob-symbol').blur();
  await app.page.fill('#ob-qty', '200');
  await app.page.fill('#ob-price', '187.5');
  await app.page.click('#ob-send');
  assert.match(await app.waitText('#ob-status', /^Error: /),
    /^Error: HTTP error: HTTP 400 from http:\/\/127\.0\.0\.1:\d+\/api\/orders\/single: .*Instrument not found: AAPL!/);
  // The back end took nothing: no order exists, so none is shown or logged, and no position moved.
  assert.equal(await host.control('dx.taken_orders'), 0);
  assert.equal((await host.control('dx.requests', { path: '/api/orders/single' })).length, 1);
  assert.ok(!(await app.rows('#orders-body')).some((c) => c[0] === 'AAPL!'));
  assert.deepEqual((await app.rows('#positions-body')).map((c) => c[0]), ['AAPL']);
  assert.ok(!(await host.dbRows()).some((r) => r.instrument === 'AAPL!'));
});

test('a wrong stored password is mended in the configuration dialog, and the next connect succeeds', async () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const { host, app } = await env.start(['--password', 'not-the-password']);
  await app.press('c');
  await app.waitText('#status-text', /^Error: Connection failed: /);

  // The dialog shows the stored user name and never the stored password.
  await app.press('Escape');
  await app.page.locator('#config-modal:not(.hidden)').waitFor();
  assert.equal(await app.page.inputValue('#cfg-user'), 'trader');
  assert.equal(await app.page.inputValue('#cfg-pass'), '');
  assert.equal(await app.page.inputValue('#cfg-url'), host.baseUrl);
  await app.page.fill('#cfg-pass', 'secret');
  await app.page.fill('#cfg-account', 'default:1002');
  await app.page.click('#cfg-save');
  await app.waitText('#status-text', 'Config saved');

  // config.toml holds the new account and no login; the password went to the credential store.
  const saved = fs.readFileSync(path.join(host.settings, 'tallomir', 'config.toml'), 'utf8');
  assert.match(saved, /^id = "default:1002"$/m);
  assert.doesNotMatch(saved, /secret|password|username/);

  await app.connect('dxTrade');
  await app.waitText('#account-desc', /^1002 · Paper/);
  await app.waitText('#m-equity', '200000.00');
});
