// Start-up, connection controls, status events, account line and selector, content security policy.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { setUpSuite, account, appState, order, binding } = require('./harness');

const indexHtml = fs.readFileSync(path.join(__dirname, '..', 'index.html'), 'utf8');
const env = setUpSuite(test, {
  '/inline.html': indexHtml.replace('</body>', '<script>window.__inlineRan = true;</script></body>'),
});

const ibkrConfig = {
  broker_type: 'ibkr', base_url: '', username: '', password: '', gateway_address: '127.0.0.1:4002',
  client_id: 7, account_id: '', allow_live: false, theme: null,
};

const paper = account('A1', { accountCode: 'DU123', paperMoney: true, tradeAssetTypes: ['STK', 'OPT'], currency: 'USD' });
const live = account('A2', { accountCode: 'U999', paperMoney: false });

const connectedState = appState({
  current_account: paper,
  accounts: [paper, live],
  metrics: { equity: 10000, stockBuyingPower: 4000, openPl: -12.5, dayClosedPl: 3, initialMargin: 250 },
  positions: [{ symbol: 'AAPL', quantity: 100, cost: 15000, costBasis: 150 }],
  orders: [order({ orderChainId: 'c1', transactionTime: '2026-01-05T14:00:00Z' })],
  prices: { AAPL: { symbol: 'AAPL', bid: 150, ask: 150.1, last: 150.05, timestamp: 1 } },
});

async function connectedPage(options = {}) {
  const p = await env.open(options);
  await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
  await p.emit('state-update', { state: connectedState });
  return p;
}

test('start-up while disconnected: commands in order and the disconnected page', async () => {
  const p = await env.open({ dismissSplash: false });
  assert.deepEqual(await p.commands(), ['get_hotkeys', 'get_config', 'get_state']);
  assert.equal(await p.page.title(), 'tallomir');
  assert.equal(await p.text('#connect-btn'), 'Connect');
  assert.equal(await p.text('#status-text'), 'Disconnected');
  assert.ok(await p.hasClass('#status-dot', 'disconnected'));
  assert.equal(await p.visible('#order-bar'), false);
  assert.equal(await p.visible('#account-select'), false);
  assert.equal(await p.visible('#config-modal'), false);
  assert.equal(await p.visible('#hotkey-splash'), true);
  for (const id of ['m-equity', 'm-bp', 'm-openpl', 'm-dayrpl', 'm-margin']) assert.equal(await p.text('#' + id), '--');
  assert.equal(await p.text('#last-update'), '--');
  assert.equal(await p.text('#hotkeys'), '?: hotkeys | esc: config | c/d: connect/disconnect | b/s: buy/sell | r: refresh | t: theme');
  assert.equal(await p.text('#positions-empty'), 'No open positions');
  assert.equal(await p.text('#orders-empty'), 'No orders this session');
  // The page loads its own two files and nothing else, and keeps nothing in browser storage.
  assert.deepEqual(p.requests.sort(), ['/index.html', '/main.js', '/styles.css']);
  assert.equal(await p.page.evaluate(() => localStorage.length + sessionStorage.length), 0);
  await p.close();
});

test('start-up while already connected shows the connected page and fills the caches', async () => {
  const p = await env.open({
    answers: {
      get_config: { value: ibkrConfig },
      get_state: { value: { connected: true, account: 'A1', state: connectedState } },
      get_hotkeys: { value: [binding('Q', 'limit_buy', 10, 0.05)] },
    },
  });
  assert.equal(await p.text('#status-text'), 'IBKR');
  assert.equal(await p.text('#connect-btn'), 'Disconnect');
  assert.ok(await p.hasClass('#connect-btn', 'connected'));
  assert.ok(await p.hasClass('#status-dot', 'connected'));
  assert.equal(await p.visible('#order-bar'), true);
  assert.equal(await p.visible('#account-select'), true);
  assert.equal(await p.text('#m-equity'), '10000.00');
  assert.equal(await p.text('#pos-count'), '1');
  assert.equal(await p.text('#ord-count'), '1');
  assert.equal(await p.text('#account-desc'), 'DU123 · Paper · STK/OPT · USD');
  assert.equal(await p.value('#account-select'), 'A1');

  // The quote came with get_state, so a limit hotkey can price at once.
  await p.page.fill('#ob-symbol', 'aapl');
  await p.page.locator('#ob-symbol').blur();
  const mark = await p.mark();
  await p.press('Q');
  await p.settled();
  const [sent] = await p.callsSince(mark, 'place_order');
  assert.deepEqual(sent.args, { symbol: 'AAPL', side: 'BUY', orderType: 'LIMIT', quantity: 10, price: 150.05, tif: 'DAY' });
  await p.close();
});

test('start-up failures only write to the console', async () => {
  const p = await env.open({ answers: { get_config: { error: 'cfg down' }, get_state: { error: 'state down' } } });
  assert.ok(p.consoleLines.some((l) => l.startsWith('error: Failed to load theme:') && l.includes('cfg down')));
  assert.ok(p.consoleLines.some((l) => l.startsWith('error: init failed:') && l.includes('state down')));
  assert.equal(await p.text('#status-text'), 'Disconnected');
  await p.close();
});

test('Connect: connecting text, then the connection-status event enables the Disconnect button', async () => {
  const p = await env.open({ answers: { connect: { defer: true } } });
  await p.page.click('#connect-btn');
  await p.settled();
  assert.equal(await p.text('#status-text'), 'Connecting to dxTrade\u2026');
  assert.equal(await p.page.locator('#connect-btn').isDisabled(), true);

  await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
  assert.equal(await p.text('#status-text'), 'dxTrade');
  assert.equal(await p.text('#connect-btn'), 'Disconnect');
  assert.equal(await p.page.locator('#connect-btn').isDisabled(), false);
  assert.equal(await p.visible('#order-bar'), true);
  await p.settle('connect', { value: null });
  await p.settled();
  assert.equal(await p.text('#status-text'), 'dxTrade');
  await p.close();
});

test('Connect failures show "Error: " with the text and re-enable the button', async () => {
  const cases = [
    { answers: { connect: { error: 'No config loaded. Press Escape to configure.' } }, shown: 'Error: No config loaded. Press Escape to configure.' },
    { answers: { get_config: { seq: [{ value: ibkrConfig }, { error: 'disk gone' }] } }, shown: 'Error: disk gone' },
  ];
  for (const c of cases) {
    const p = await env.open({ answers: c.answers });
    await p.press('c');
    await p.settled();
    assert.equal(await p.text('#status-text'), c.shown);
    assert.equal(await p.page.locator('#connect-btn').isDisabled(), false);
    assert.equal(await p.text('#connect-btn'), 'Connect');
    await p.close();
  }
});

test('a Connect while a connect or disconnect is in flight opens no second session', async () => {
  const p = await env.open({ answers: { connect: { defer: true } } });
  await p.press('c');
  await p.press('c');
  await p.page.evaluate(() => document.getElementById('connect-btn').click()); // even if clicked while disabled
  await p.settled();
  assert.equal((await p.calls('connect')).length, 1);
  await p.settle('connect', { error: 'refused' });
  await p.settled();
  await p.press('c');
  await p.settled();
  assert.equal((await p.calls('connect')).length, 2, 'a new Connect after the failure goes out');
  await p.close();

  const q = await connectedPage({ answers: { disconnect: { defer: true } } });
  await q.press('d');
  await q.emit('connection-status', { connected: false, account: null, status: 'Disconnected' });
  await q.press('c'); // disconnect still on its way
  await q.settled();
  assert.equal((await q.calls('connect')).length, 0);
  await q.close();
});

test('Disconnect invokes disconnect; failure shows "Error: "', async () => {
  const p = await connectedPage({ answers: { disconnect: { error: 'stuck' } } });
  await p.page.click('#connect-btn');
  await p.settled();
  assert.equal((await p.calls('disconnect')).length, 1);
  assert.equal(await p.text('#status-text'), 'Error: stuck');
  assert.equal(await p.page.locator('#connect-btn').isDisabled(), false);
  await p.close();
});

test('"connection-status" false empties the account view but keeps the session history', async () => {
  const p = await connectedPage();
  await p.page.evaluate(() => { document.getElementById('ob-status').textContent = 'Order sent'; });
  await p.tick(1000);
  assert.match(await p.text('#last-update'), /^Updated: /);

  await p.emit('connection-status', { connected: false, account: null, status: 'Disconnected' });
  assert.equal(await p.text('#status-text'), 'Disconnected');
  assert.equal(await p.text('#connect-btn'), 'Connect');
  assert.ok(await p.hasClass('#status-dot', 'disconnected'));
  assert.equal(await p.visible('#order-bar'), false);
  assert.equal(await p.visible('#account-select'), false);
  assert.equal(await p.text('#ob-status'), '');
  assert.equal(await p.page.locator('#account-select option').count(), 0);
  assert.equal(await p.text('#account-desc'), '');
  for (const id of ['m-equity', 'm-bp', 'm-openpl', 'm-dayrpl', 'm-margin']) assert.equal(await p.text('#' + id), '--');
  assert.equal(await p.page.getAttribute('#m-openpl', 'class'), 'metric-value');
  assert.equal(await p.text('#pos-count'), '0');
  assert.equal(await p.text('#ord-count'), '0');
  assert.equal(await p.visible('#positions-empty'), true);
  assert.equal(await p.visible('#orders-empty'), true);
  assert.equal(await p.text('#last-update'), '--');

  // A state of the closed connection that comes after the disconnect (a switch or a refresh under way
  // when it was asked for) brings none of its account, figures or positions back.
  await p.emit('state-update', { state: connectedState });
  assert.equal(await p.page.locator('#account-select option').count(), 0);
  assert.equal(await p.text('#account-desc'), '');
  assert.equal(await p.text('#m-equity'), '--');
  assert.equal(await p.text('#pos-count'), '0');
  await p.tick(1000);
  assert.equal(await p.text('#last-update'), '--');

  // Reconnected: the history's order is back although the new state has none.
  await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
  await p.emit('state-update', { state: appState({ current_account: paper, accounts: [paper] }) });
  assert.equal(await p.text('#ord-count'), '1');
  await p.close();
});

test('a connection that dropped by itself says why in the error colour; a deliberate one reads "Disconnected"', async () => {
  const p = await connectedPage();
  // [the payload's status, the status text shown, in the error colour]
  const cases = [
    ['Disconnected: no data from the broker for 10 s', 'Disconnected: no data from the broker for 10 s', true],
    ['Disconnected', 'Disconnected', false],
    ['Disconnected: the broker closed the connection', 'Disconnected: the broker closed the connection', true],
    [null, 'Disconnected', false],
    ['Connected', 'Disconnected', false],
  ];
  for (const [status, shown, error] of cases) {
    await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
    await p.emit('connection-status', { connected: false, account: null, status });
    assert.equal(await p.text('#status-text'), shown, String(status));
    assert.equal(await p.hasClass('#status-text', 'error'), error, String(status));
  }
  await p.close();
});

test('after "connection-status" false nothing is priced from the old quotes', async () => {
  const p = await env.open({ answers: { get_hotkeys: { value: [binding('Q', 'limit_buy', 10, 0)] } } });
  await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
  await p.emit('state-update', { state: connectedState });
  await p.emit('connection-status', { connected: false, account: null, status: 'Disconnected' });
  await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
  await p.page.fill('#ob-symbol', 'AAPL');
  await p.page.locator('#ob-symbol').blur();
  await p.press('Q');
  await p.settled();
  assert.equal(await p.text('#ob-status'), 'No price data');
  assert.equal((await p.calls('place_order')).length, 0);
  await p.close();
});

test('Refresh: "Refreshing…" then "Refreshed" or "Refresh error: "', async () => {
  const p = await connectedPage({ answers: { refresh: { defer: true } } });
  await p.press('r');
  await p.settled();
  assert.equal(await p.text('#status-text'), 'Refreshing\u2026');
  await p.settle('refresh', { value: null });
  await p.settled();
  assert.equal(await p.text('#status-text'), 'Refreshed');
  await p.answer('refresh', { error: 'timeout' });
  await p.press('r');
  await p.settled();
  assert.equal(await p.text('#status-text'), 'Refresh error: timeout');
  await p.close();
});

test('a failure stays on the status line in the error colour until the next status text replaces it', async () => {
  const p = await env.open({ answers: { connect: { error: 'TWS did not answer' }, refresh: { error: 'not connected' },
    switch_account: { error: 'refused' }, disconnect: { error: 'stuck' } } });
  const isError = () => p.hasClass('#status-text', 'error');
  // Each step: what the trader does, then the status text and whether it is an error.
  const steps = [
    [() => p.press('c'), 'Error: TWS did not answer', true],
    [() => p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' }), 'dxTrade', false],
    [() => p.emit('state-update', { state: connectedState }), 'dxTrade', false],
    [() => p.press('r'), 'Refresh error: not connected', true],
    [() => p.emit('state-update', { state: connectedState }), 'Refresh error: not connected', true],
    [async () => { await p.answer('refresh', { value: null }); await p.press('r'); }, 'Refreshed', false],
    [() => p.page.selectOption('#account-select', 'A2'), 'Switch failed: refused', true],
    [() => p.emit('status-message', 'config.toml was kept aside'), 'config.toml was kept aside', false],
    [() => p.page.click('#connect-btn'), 'Error: stuck', true],
  ];
  for (const [act, shown, error] of steps) {
    await act();
    await p.settled();
    assert.equal(await p.text('#status-text'), shown);
    assert.equal(await isError(), error, shown);
  }
  assert.equal(await p.inErrorColour('#status-text'), true, 'an error is drawn in the negative colour');
  await p.close();
});

test('a burst of state updates writes the "Updated:" line once, one second after the first', async () => {
  const p = await connectedPage();
  await p.tick(1500); // the connect-time update has been written
  await p.page.evaluate(() => {
    window.__writes = 0;
    new MutationObserver(() => window.__writes++).observe(document.getElementById('last-update'), { childList: true, characterData: true, subtree: true });
  });
  for (let i = 0; i < 10; i++) {
    await p.emit('state-update', { state: connectedState }); // runs 16 ms to the frame
    await p.tick(74);
  }
  assert.equal(await p.page.evaluate(() => window.__writes), 0, 'nothing written before the second is over');
  await p.tick(100);
  assert.equal(await p.page.evaluate(() => window.__writes), 1);
  assert.match(await p.text('#last-update'), /^Updated: \S/);
  await p.tick(2000);
  assert.equal(await p.page.evaluate(() => window.__writes), 1);
  await p.close();
});

test('each state is drawn at once, also several before the next frame', async () => {
  const p = await connectedPage();
  await p.tick(100);
  const withEquity = (equity) => ({ state: Object.assign({}, connectedState, { metrics: Object.assign({}, connectedState.metrics, { equity }) }) });
  // Delivered as the shell delivers, without running the clock to a frame: the shell hands over a state
  // once the page has drawn the one before, so none of them may wait for a frame.
  const deliver = (payload) => p.page.evaluate((pl) => window.__shim.emit('state-update', pl), payload);

  await deliver(withEquity(1));
  assert.equal(await p.text('#m-equity'), '1.00', 'drawn without waiting for a frame');
  await deliver(withEquity(2));
  assert.equal(await p.text('#m-equity'), '2.00', 'the next one too');
  await deliver(withEquity(3));
  assert.equal(await p.text('#m-equity'), '3.00', 'and the one after it');
  await p.frame();
  assert.equal(await p.text('#m-equity'), '3.00', 'a frame draws nothing older over it');
  await p.tick(100);
  await deliver(withEquity(4));
  assert.equal(await p.text('#m-equity'), '4.00', 'after the frame, at once again');
  await p.close();
});

test('a state-update without state is ignored; without current_account the line stays', async () => {
  const p = await connectedPage();
  await p.emit('state-update', { state: null });
  await p.emit('state-update', {});
  assert.equal(await p.text('#pos-count'), '1');
  await p.emit('state-update', { state: appState({ current_account: null, accounts: [] }) });
  assert.equal(await p.text('#account-desc'), 'DU123 · Paper · STK/OPT · USD');
  await p.close();
});

test('account line parts', async () => {
  const cases = [
    [account('X', { accountCode: 'C1', paperMoney: true, tradeAssetTypes: ['STK'], currency: 'EUR' }), 'C1 · Paper · STK · EUR'],
    [account('X', { accountCode: '', paperMoney: false, tradeAssetTypes: [], currency: '' }), 'Live'],
    [account('X', {}), 'Live'],
  ];
  const p = await connectedPage();
  for (const [acc, shown] of cases) {
    await p.emit('state-update', { state: appState({ current_account: acc, accounts: [acc] }) });
    assert.equal(await p.text('#account-desc'), shown);
  }
  await p.close();
});

test('account selector: rebuilt only when the ids change, selection follows the current account', async () => {
  const p = await connectedPage();
  const labels = () => p.page.locator('#account-select option').allTextContents();
  assert.deepEqual(await labels(), ['A1 · DU123 · Paper', 'A2 · U999 · Live']);
  await p.page.evaluate(() => { document.querySelector('#account-select option').dataset.marker = 'kept'; });

  await p.emit('state-update', { state: appState({ current_account: live, accounts: [paper, live] }) });
  assert.equal(await p.value('#account-select'), 'A2');
  assert.equal(await p.page.getAttribute('#account-select option', 'data-marker'), 'kept');

  const third = account('A3', { paperMoney: true });
  await p.emit('state-update', { state: appState({ current_account: live, accounts: [paper, live, third] }) });
  assert.deepEqual(await labels(), ['A1 · DU123 · Paper', 'A2 · U999 · Live', 'A3 · Paper']);
  assert.equal(await p.page.getAttribute('#account-select option', 'data-marker'), null);
  assert.equal(await p.value('#account-select'), 'A2');

  await p.emit('state-update', { state: appState({ current_account: live, accounts: [] }) });
  assert.equal(await p.page.locator('#account-select option').count(), 3, 'an empty list leaves it');
  await p.close();
});

test('account switch: switch_account sent; a failure restores the selector', async () => {
  const p = await connectedPage({ answers: { switch_account: { defer: true } } });
  await p.page.selectOption('#account-select', 'A2');
  await p.settled();
  assert.equal(await p.text('#status-text'), 'Switching\u2026');
  assert.deepEqual((await p.calls('switch_account')).map((c) => c.args), [{ accountId: 'A2' }]);
  await p.settle('switch_account', { error: 'Blocked: A2 is a live account (enable Allow Live Accounts in config)' });
  await p.settled();
  assert.equal(await p.text('#status-text'), 'Switch failed: Blocked: A2 is a live account (enable Allow Live Accounts in config)');
  assert.equal(await p.value('#account-select'), 'A1');

  // The native side words a refused switch as "Switch failed: ..." itself: the prefix is not doubled.
  await p.page.selectOption('#account-select', 'A2');
  await p.settled();
  await p.settle('switch_account', { error: 'Switch failed: HTTP error: HTTP 403 from https://x/api/accounts/switch: no' });
  await p.settled();
  assert.equal(await p.text('#status-text'), 'Switch failed: HTTP error: HTTP 403 from https://x/api/accounts/switch: no');
  await p.close();
});

test('mark-up from the broker and from errors shows as literal text', async () => {
  const evil = '<img src=x id=evil>';
  const acc = account(`A<b>1</b>`, { accountCode: evil, paperMoney: true, currency: '<i>USD</i>' });
  const p = await connectedPage({ answers: { refresh: { error: `<script>bad()</script>${evil}` } } });
  await p.emit('state-update', {
    state: appState({
      current_account: acc,
      accounts: [acc],
      positions: [{ symbol: evil, quantity: 1 }],
      orders: [order({ orderChainId: 'x', instrument: evil, status: '<u>NEW</u>' })],
    }),
  });
  await p.press('r');
  await p.settled();
  assert.equal(await p.text('#account-desc'), `${evil} · Paper · <i>USD</i>`);
  assert.equal(await p.text('#account-select option'), `A<b>1</b> · ${evil} · Paper`);
  assert.equal(await p.text('#positions-body td >> nth=0'), evil);
  assert.equal(await p.text('#status-text'), `Refresh error: <script>bad()</script>${evil}`);
  assert.equal(await p.page.locator('img, #evil, b, i, u').count(), 0);
  await p.close();
});

test('an inline script in the served page is refused by the content security policy', async () => {
  const p = await env.open({ path: '/inline.html' });
  await p.waitFor(() => window.__shim.cspViolations.length > 0, undefined, 'the violation report');
  assert.equal(await p.page.evaluate(() => window.__inlineRan), undefined);
  assert.match((await p.page.evaluate(() => window.__shim.cspViolations))[0], /script-src/);
  // The page itself still runs: its own script comes from 'self'.
  assert.ok((await p.commands()).includes('get_state'));
  await p.page.context().close();
});
