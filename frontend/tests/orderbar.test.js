// Key routing, hotkey actions, the symbol lookup and the order bar's SEND.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { setUpSuite, account, appState, order, binding } = require('./harness');

const env = setUpSuite(test);

const acc = account('A1', { paperMoney: true });
const quote = (symbol, bid, ask, last) => ({ symbol, bid, ask, last, timestamp: 1 });

// A connected page with the given bindings, quotes, metrics and positions; `symbol` typed in the bar.
async function tradingPage(options = {}) {
  const p = await env.open({ answers: Object.assign({ get_hotkeys: { value: options.bindings || [] } }, options.answers || {}) });
  await reconnect(p, options);
  return p;
}

// Starts the page over on a fresh connection (the page forgets quotes, metrics and positions on a
// disconnect), so that one page serves a whole table of cases.
async function reconnect(p, { bindings = [], prices = {}, metrics = null, positions = [], symbol = 'AAPL' } = {}) {
  await p.emit('connection-status', { connected: false, account: null, status: 'Disconnected' });
  await p.answer('get_hotkeys', { value: bindings });
  await p.emit('hotkeys-updated', null);
  await p.settled();
  await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
  await p.emit('state-update', { state: appState({ current_account: acc, accounts: [acc], metrics, positions, prices }) });
  await setSymbol(p, symbol);
  await p.page.fill('#ob-qty', '1');
  await p.page.locator('#ob-qty').blur();
}

// Puts a symbol in the box without a lookup and takes the focus away, so that keys reach the router.
async function setSymbol(p, symbol) {
  await p.page.evaluate((s) => {
    const box = document.getElementById('ob-symbol');
    box.value = s;
    box.blur();
  }, symbol);
}

async function hotkey(p, key) {
  const mark = await p.mark();
  await p.press(key);
  await p.settled();
  return p.callsSince(mark);
}

test('key strings: modifiers in the order Ctrl, Alt, Shift; letters upper-cased', async () => {
  const cases = [
    [{ key: 'q' }, 'Q'],
    [{ key: 'Q', shiftKey: true }, 'Shift+Q'],
    [{ key: 'a', ctrlKey: true }, 'Ctrl+A'],
    [{ key: '!', shiftKey: true }, 'Shift+!'],
    [{ key: '1', altKey: true }, 'Alt+1'],
    [{ key: 'F5' }, 'F5'],
    [{ key: 'K', ctrlKey: true, altKey: true, shiftKey: true }, 'Ctrl+Alt+Shift+K'],
    [{ key: 'x', metaKey: true }, 'X'],
  ];
  const bindings = cases.map(([, key], i) => binding(key, `probe_${i}`));
  const p = await tradingPage({ bindings });
  for (const [init, key] of cases) {
    await p.dispatchKey(init);
    const i = cases.findIndex(([, k]) => k === key);
    assert.equal(await p.text('#ob-status'), `Unknown action: probe_${i}`, key);
  }
  // A bare modifier has no key string.
  await p.page.evaluate(() => { document.getElementById('ob-status').textContent = ''; });
  await p.dispatchKey({ key: 'Shift', shiftKey: true });
  assert.equal(await p.text('#ob-status'), '');
  await p.close();
});

test('routing: with the focus in the symbol box only Escape and Ctrl+w act', async () => {
  const p = await tradingPage({ bindings: [binding('Q', 'market_buy', 1)] });
  await p.page.focus('#ob-symbol');
  const mark = await p.mark();
  for (const key of ['q', 't', '?', 'r', 'd']) await p.press(key);
  await p.settled();
  assert.deepEqual(await p.callsSince(mark), []);
  assert.equal(await p.page.getAttribute('html', 'data-theme'), null);
  assert.equal(await p.visible('#hotkey-splash'), false);
  assert.equal(await p.value('#ob-symbol'), 'AAPLqt?rd', 'the keys typed into the box');

  await p.press('Control+w');
  await p.settled();
  assert.deepEqual((await p.callsSince(mark)).map((c) => c.command), ['close_window']);
  await p.press('Escape');
  await p.settled();
  assert.equal(await p.visible('#config-modal'), true);
  await p.close();
});

test('a binding on "T" takes t from the theme cycle; Ctrl+t still cycles', async () => {
  const p = await tradingPage({ bindings: [binding('T', 'market_sell', 3)] });
  const sent = await hotkey(p, 't');
  assert.deepEqual(sent.map((c) => c.command), ['place_order']);
  assert.equal(await p.page.getAttribute('html', 'data-theme'), null);
  await p.press('Control+t');
  assert.equal(await p.page.getAttribute('html', 'data-theme'), 'terminal');
  await p.close();
});

test('a held key never sends more orders: auto-repeat is ignored for hotkeys and c/d', async () => {
  const p = await tradingPage({ bindings: [binding('Q', 'market_buy', 1)] });
  const mark = await p.mark();
  await p.dispatchKey({ key: 'q', repeat: true });
  await p.dispatchKey({ key: 'd', repeat: true });
  await p.settled();
  assert.deepEqual(await p.callsSince(mark), []);
  await p.close();

  const q = await env.open();
  await q.dispatchKey({ key: 'c', repeat: true });
  await q.settled();
  assert.equal((await q.calls('connect')).length, 0);
  await q.close();
});

test('limit hotkeys price from the quote with the offset, rounded to cents', async () => {
  const cases = [
    { action: 'limit_buy', offset: 0.05, q: quote('AAPL', 10, 10.2, 10.1), price: 10.05 },
    { action: 'limit_sell', offset: 0.05, q: quote('AAPL', 10, 10.1, 10.05), price: 10.05 },
    { action: 'limit_buy', offset: 0.05, q: quote('AAPL', 0, 10.2, 9.5), price: 9.55 },
    { action: 'limit_sell', offset: 0, q: quote('AAPL', 10, null, 9.5), price: 9.5 },
    { action: 'limit_buy', offset: null, q: quote('AAPL', 12.34, 12.4, null), price: 12.34 },
    { action: 'limit_buy', offset: 0.005, q: quote('AAPL', 1, 1.1, null), price: 1.01 },
    { action: 'limit_buy', offset: 0.005, q: quote('AAPL', 1.25, 1.3, null), price: 1.26 },
    { action: 'limit_sell', offset: 0.005, q: quote('AAPL', 1, 1.01, null), price: 1.01 },
  ];
  const p = await tradingPage();
  for (const c of cases) {
    await reconnect(p, { bindings: [binding('Q', c.action, 100, c.offset)], prices: { AAPL: c.q } });
    const sent = await hotkey(p, 'q');
    const side = c.action === 'limit_buy' ? 'BUY' : 'SELL';
    assert.deepEqual(sent.map((x) => x.args), [{ symbol: 'AAPL', side, orderType: 'LIMIT', quantity: 100, price: c.price, tif: 'DAY' }], JSON.stringify(c));
    const done = side === 'BUY' ? 'Buy order sent:' : 'Sell order sent:';
    assert.equal(await p.text('#ob-status'), `${done} 100 AAPL @ ${c.price}`);
  }
  await p.close();
});

test('limit hotkey without a usable price shows "No price data" and sends nothing', async () => {
  const cases = [
    {},
    { AAPL: quote('AAPL', null, null, null) },
    { AAPL: quote('AAPL', 0, 0, null) },
    { AAPL: quote('AAPL', 0.03, 0.04, null) }, // bid - nothing + offset below zero
  ];
  const p = await tradingPage();
  for (const prices of cases) {
    await reconnect(p, { bindings: [binding('Q', 'limit_buy', 100, -0.05)], prices });
    assert.deepEqual(await hotkey(p, 'q'), [], JSON.stringify(prices));
    assert.equal(await p.text('#ob-status'), 'No price data');
  }
  await p.close();
});

test('a quote of 0 / 0 / 0 is no price: no hotkey, close or price fill acts on it', async () => {
  const zero = { AAPL: quote('AAPL', 0, 0, 0) };
  const cases = [
    ['limit buy at offset 0.05', binding('Q', 'limit_buy', 100, 0.05)],
    ['limit sell at offset -0.05', binding('Q', 'limit_sell', 100, -0.05)],
    ['close position', binding('Q', 'close_position', null, 0.05)],
    ['close half', binding('Q', 'close_half', null, 0.05)],
  ];
  const p = await tradingPage();
  for (const [name, b] of cases) {
    await reconnect(p, { bindings: [b], prices: zero, positions: [{ symbol: 'AAPL', quantity: 100 }] });
    assert.deepEqual(await hotkey(p, 'q'), [], name);
    assert.equal(await p.text('#ob-status'), 'No price data', name);
  }

  // The Close button of the position, and b and s, which fill the price box.
  const prices = Object.assign({ MSFT: quote('MSFT', 10, null, null) }, zero);
  await reconnect(p, { prices, positions: [{ symbol: 'AAPL', quantity: 100 }, { symbol: 'TSLA', quantity: -1 }, { symbol: 'MSFT', quantity: 5 }] });
  const mark = await p.mark();
  await p.page.locator('#positions-body .btn-close').first().click();
  await p.settled();
  assert.equal(await p.text('#ob-status'), 'No price data', 'Close button');
  await p.page.fill('#ob-price', '12.5');
  for (const key of ['b', 's']) {
    await p.page.locator('#ob-price').blur();
    await p.press(key);
    assert.equal(await p.value('#ob-price'), '12.5', `${key} leaves the price box`);
    assert.equal(await p.text('#ob-status'), 'No price data', key);
  }
  assert.deepEqual(await p.callsSince(mark), []);

  // Without a quote, or without the side's price, the Close button still closes at market, as before.
  await p.page.locator('#positions-body .btn-close').nth(1).click();
  await p.settled();
  await p.page.locator('#positions-body .btn-close').nth(2).click();
  await p.settled();
  assert.deepEqual((await p.calls('close_symbol_position')).map((c) => c.args), [
    { symbol: 'TSLA', fraction: 1, price: null },
    { symbol: 'MSFT', fraction: 1, price: null },
  ]);
  await p.close();
});

test('hotkey status texts before and after the answer, and on failure', async () => {
  const p = await tradingPage({
    bindings: [binding('Q', 'market_buy', 0.5), binding('W', 'limit_sell', 100, 0.05)],
    prices: { AAPL: quote('AAPL', 10, 10.1, 10) },
    answers: { place_order: { defer: true } },
  });
  await p.press('q');
  await p.settled();
  assert.equal(await p.text('#ob-status'), 'Buying 0.5 AAPL...');
  await p.settle('place_order', { value: 'ok' });
  await p.settled();
  assert.equal(await p.text('#ob-status'), 'Buy order sent: 0.5 AAPL');
  const [market] = await p.calls('place_order');
  assert.deepEqual(market.args, { symbol: 'AAPL', side: 'BUY', orderType: 'MARKET', quantity: 0.5, price: null, tif: 'DAY' });

  await p.press('w');
  await p.settled();
  assert.equal(await p.text('#ob-status'), 'Selling 100 AAPL @ 10.05...');
  await p.settle('place_order', { error: 'HTTP error: 400 rejected' });
  await p.settled();
  assert.equal(await p.text('#ob-status'), 'Error: HTTP error: 400 rejected');
  await p.close();
});

// The window's transport says when the shell has taken a call: the page draws nothing for an order before
// that, so that its drawing does not hold the call up, and a status never goes over an answer that came first.
test('an order key shows its status once the shell has taken the call, never after the answer', async () => {
  const p = await tradingPage({
    bindings: [binding('Q', 'market_buy', 0.5), binding('X', 'close_position', null, 0.05)],
    prices: { AAPL: quote('AAPL', 10, 10.2, 10.1) },
    positions: [{ symbol: 'AAPL', quantity: 100 }],
    answers: { place_order: { defer: true, untaken: true }, close_symbol_position: { defer: true, untaken: true } },
  });
  const cases = [
    { key: 'q', command: 'place_order', shown: 'Buying 0.5 AAPL...', done: 'Buy order sent: 0.5 AAPL', fails: 'Error: HTTP error: 400 rejected' },
    { key: 'x', command: 'close_symbol_position', shown: 'Closing AAPL @ 10.15...', done: 'Close order sent: AAPL', fails: 'Error: No position found for AAPL' },
  ];
  for (const c of cases) {
    await p.page.evaluate(() => { document.getElementById('ob-status').textContent = ''; });
    await p.press(c.key);
    await p.settled();
    assert.equal((await p.calls(c.command)).length >= 1, true, `${c.command} goes out at once`);
    assert.equal(await p.text('#ob-status'), '', `${c.key}: nothing drawn before the shell took the call`);
    await p.take(c.command);
    await p.settled();
    assert.equal(await p.text('#ob-status'), c.shown);
    await p.settle(c.command, { value: 'ok' });
    await p.settled();
    assert.equal(await p.text('#ob-status'), c.done);

    // An answer that comes with the shell's reply (a refusal) stays: the status is not drawn over it.
    await p.press(c.key);
    await p.settled();
    await p.settle(c.command, { error: c.fails.slice('Error: '.length) });
    await p.take(c.command);
    await p.settled();
    assert.equal(await p.text('#ob-status'), c.fails, `${c.key}: the answer stays`);
  }
  await p.close();
});

test('hotkey preconditions: symbol, connection, quantity, known action', async () => {
  const p = await tradingPage({ bindings: [binding('Q', 'market_buy'), binding('U', 'dance', 1)], symbol: '  ' });
  await hotkey(p, 'q');
  assert.equal(await p.text('#ob-status'), 'Enter symbol first');
  await setSymbol(p, 'AAPL');
  await p.page.fill('#ob-qty', '');
  await p.page.locator('#ob-qty').blur();
  assert.deepEqual(await hotkey(p, 'q'), []);
  assert.equal(await p.text('#ob-status'), 'No quantity');
  await p.page.fill('#ob-qty', '7');
  await p.page.locator('#ob-qty').blur();
  const sent = await hotkey(p, 'q');
  assert.equal(sent[0].args.quantity, 7, 'a binding without quantity uses the box');
  await hotkey(p, 'u');
  assert.equal(await p.text('#ob-status'), 'Unknown action: dance');

  await p.emit('connection-status', { connected: false, account: null, status: 'Disconnected' });
  await setSymbol(p, 'AAPL');
  assert.deepEqual(await hotkey(p, 'q'), []);
  assert.equal(await p.text('#ob-status'), 'Not connected');
  await p.close();
});

test('close hotkeys: side from the position, price null without a quote, one close at a time', async () => {
  const p = await tradingPage({
    bindings: [binding('X', 'close_position', null, 0.05), binding('H', 'close_half', null, 0.05)],
    prices: { AAPL: quote('AAPL', 10, 10.2, 10.1) },
    positions: [{ symbol: 'AAPL', quantity: 100 }, { symbol: 'TSLA', quantity: -5 }],
    answers: { close_symbol_position: { defer: true } },
  });
  await p.press('x');
  await p.settled();
  assert.equal(await p.text('#ob-status'), 'Closing AAPL @ 10.15...');
  await p.press('x');
  await p.press('h');
  await p.settled();
  assert.equal(await p.page.evaluate(() => window.__shim.pendingCount('close_symbol_position')), 1, 'ignored while in flight');
  await p.settle('close_symbol_position', { value: 'ok' });
  await p.settled();
  assert.equal(await p.text('#ob-status'), 'Close order sent: AAPL');

  await setSymbol(p, 'tsla');
  await p.press('h');
  await p.settled();
  assert.equal(await p.text('#ob-status'), 'Closing half TSLA...');
  await p.settle('close_symbol_position', { error: 'No position found for TSLA' });
  await p.settled();
  assert.equal(await p.text('#ob-status'), 'Error: No position found for TSLA');
  assert.deepEqual((await p.calls('close_symbol_position')).map((c) => c.args), [
    { symbol: 'AAPL', fraction: 1, price: 10.15 },
    { symbol: 'TSLA', fraction: 0.5, price: null },
  ]);
  await p.close();
});

test('buying-power fills size the quantity box', async () => {
  const cases = [
    { action: 'fill_full_bp', bp: 1000, q: quote('AAPL', 29.9, 30, 30), status: '100% BP = 33 shares @ $30.00', qty: '33' },
    { action: 'fill_half_bp', bp: 2522, q: quote('AAPL', 10.2, 10.25, 10), status: '50% BP = 123 shares @ $10.25', qty: '123' },
    { action: 'fill_full_bp', bp: 100, q: quote('AAPL', 9, 0, 10), status: '100% BP = 10 shares @ $10.00', qty: '10' },
    { action: 'fill_full_bp', bp: null, q: quote('AAPL', 9, 10, 10), status: 'No buying power data', qty: '1' },
    { action: 'fill_full_bp', bp: 0, q: quote('AAPL', 9, 10, 10), status: 'No buying power data', qty: '1' },
    { action: 'fill_full_bp', bp: 1000, q: null, status: 'No price data', qty: '1' },
    { action: 'fill_full_bp', bp: 5, q: quote('AAPL', 9, 10, 10), status: 'Qty too small', qty: '1' },
  ];
  const p = await tradingPage();
  for (const c of cases) {
    await reconnect(p, {
      bindings: [binding('F', c.action)],
      metrics: c.bp === undefined ? null : { stockBuyingPower: c.bp },
      prices: c.q ? { AAPL: c.q } : {},
    });
    assert.deepEqual(await hotkey(p, 'f'), []);
    assert.equal(await p.text('#ob-status'), c.status, JSON.stringify(c));
    assert.equal(await p.value('#ob-qty'), c.qty);
  }
  await p.close();
});

test('b and s choose the side, fill the price box from the quote and focus the symbol box', async () => {
  const p = await tradingPage({ prices: { AAPL: quote('AAPL', 10.004, 10.005, 10) } });
  await p.press('s');
  assert.ok(await p.hasClass('#ob-sell', 'active'));
  assert.equal(await p.hasClass('#ob-buy', 'active'), false);
  assert.equal(await p.value('#ob-price'), '10.00');
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'ob-symbol');
  assert.equal(await p.value('#ob-symbol'), 'AAPL', 'the key itself is not typed');
  await p.page.locator('#ob-symbol').blur();
  await p.press('b');
  assert.ok(await p.hasClass('#ob-buy', 'active'));
  assert.equal(await p.value('#ob-price'), '10.01');
  await p.close();
});

test('lookup: 350 ms after the last key, as typed; the answer fills name, badge and subscribes', async () => {
  const p = await tradingPage({
    symbol: '',
    answers: { search_symbol: { value: { symbol: 'AAPL', description: 'Apple Inc.', borrow_status: 'ETB' } } },
  });
  await p.page.focus('#ob-symbol');
  await p.page.keyboard.type('aap');
  await p.tick(300);
  await p.page.keyboard.type('l');
  await p.tick(349);
  assert.equal((await p.calls('search_symbol')).length, 0);
  await p.tick(1);
  assert.deepEqual((await p.calls('search_symbol')).map((c) => c.args), [{ query: 'aapl' }]);
  assert.equal(await p.text('#ob-symbol-name'), 'Apple Inc.');
  assert.equal(await p.text('#ob-borrow'), 'ETB');
  assert.ok(await p.hasClass('#ob-borrow', 'etb'));
  assert.deepEqual((await p.calls('subscribe_quotes')).map((c) => c.args), [{ symbols: ['AAPL'] }]);

  // Enter looks up at once; the scheduled lookup still follows.
  await p.page.keyboard.type('x');
  await p.press('Enter');
  await p.settled();
  assert.equal((await p.calls('search_symbol')).length, 2);
  await p.tick(350);
  assert.deepEqual((await p.calls('search_symbol')).map((c) => c.args.query), ['aapl', 'aaplx', 'aaplx']);

  // Emptying the box clears the name and the badge: they belonged to the symbol that was in it.
  await p.page.fill('#ob-symbol', '');
  await p.tick(400);
  assert.equal(await p.text('#ob-symbol-name'), '');
  assert.equal(await p.text('#ob-borrow'), '');
  assert.equal((await p.calls('search_symbol')).length, 3);
  await p.close();
});

test('lookup answers: not found clears the badge, a failure only the name, a stale answer is ignored', async () => {
  const p = await tradingPage({ symbol: '', answers: { search_symbol: { value: { symbol: 'X', description: '', borrow_status: 'HTB' } } } });
  await p.page.fill('#ob-symbol', 'x');
  await p.press('Enter');
  await p.settled();
  assert.equal(await p.text('#ob-symbol-name'), 'X', 'no description shows the symbol');
  assert.ok(await p.hasClass('#ob-borrow', 'htb'));

  await p.answer('search_symbol', { error: 'Not connected' });
  await p.press('Enter');
  await p.settled();
  assert.equal(await p.text('#ob-symbol-name'), '');
  assert.equal(await p.text('#ob-borrow'), 'HTB');

  await p.answer('search_symbol', { value: null });
  await p.press('Enter');
  await p.settled();
  assert.equal(await p.text('#ob-borrow'), '');
  assert.equal(await p.page.getAttribute('#ob-borrow', 'class'), '');

  // A slow answer for "old" arrives after the box says "new".
  await p.answer('search_symbol', { defer: true });
  await p.page.fill('#ob-symbol', 'old');
  await p.press('Enter');
  await p.page.fill('#ob-symbol', 'new');
  await p.press('Enter');
  await p.settled();
  const mark = await p.mark();
  await p.settle('search_symbol', { value: { symbol: 'OLD', description: 'Old Corp', borrow_status: 'ETB' } });
  await p.settled();
  assert.equal(await p.text('#ob-symbol-name'), '');
  assert.deepEqual(await p.callsSince(mark), [], 'no subscription for the old symbol');
  await p.settle('search_symbol', { value: { symbol: 'NEW', description: '<b>New</b> Corp' } });
  await p.settled();
  assert.equal(await p.text('#ob-symbol-name'), '<b>New</b> Corp', 'mark-up shows as text');
  assert.equal(await p.page.locator('#ob-symbol-name b').count(), 0);
  assert.equal(await p.text('#ob-borrow'), '');
  await p.close();
});

test('quote line and borrow badge follow the state', async () => {
  const p = await tradingPage({ symbol: 'aapl' });
  const pushState = (fields) => p.emit('state-update', { state: appState(Object.assign({ current_account: acc, accounts: [acc] }, fields)) });
  const line = () => p.page.locator('#ob-quote').evaluate((el) => [...el.children].map((c) => `${c.className}:${c.textContent}`));

  await pushState({ prices: { AAPL: quote('AAPL', 0, 10.5, 10.25) } });
  assert.deepEqual(await line(), ['bid:0.00', 'quote-sep: / ', 'ask:10.50', 'last:Last: 10.25']);
  // The same quote again writes nothing; a moved price writes its text into the elements shown.
  await p.page.evaluate(() => {
    const el = document.getElementById('ob-quote');
    window.__quoteParts = [...el.children];
    window.__quoteWrites = [];
    new MutationObserver((records) => window.__quoteWrites.push(...records.map((r) => r.type)))
      .observe(el, { childList: true, characterData: true, subtree: true, attributes: true });
  });
  await pushState({ prices: { AAPL: quote('AAPL', 0, 10.5, 10.25) } });
  assert.deepEqual(await p.page.evaluate(() => window.__quoteWrites), [], 'an unchanged quote writes nothing');
  await pushState({ prices: { AAPL: quote('AAPL', 0, 10.75, 10.25) } });
  assert.deepEqual(await line(), ['bid:0.00', 'quote-sep: / ', 'ask:10.75', 'last:Last: 10.25']);
  assert.ok(await p.page.evaluate(() => [...document.getElementById('ob-quote').children].every((c, i) => c === window.__quoteParts[i])),
    'the same elements, new text');
  await pushState({ prices: { AAPL: quote('AAPL', null, 11, null) } });
  assert.deepEqual(await line(), ['ask:11.00']);
  await pushState({ prices: { AAPL: quote('AAPL', null, null, null) } });
  assert.deepEqual(await line(), []);

  const instrument = (fields) => ({ id: '1', symbol: 'AAPL', additionalFields: fields });
  await pushState({ instruments: [instrument({})] });
  assert.equal(await p.text('#ob-borrow'), 'HTB');
  await pushState({ instruments: [instrument({ VISION_EASY_TO_BORROW: 'true' })] });
  assert.equal(await p.text('#ob-borrow'), 'ETB');
  await pushState({ instruments: [{ id: '1', symbol: 'AAPL', additionalFields: null }] });
  assert.equal(await p.text('#ob-borrow'), 'ETB', 'no fields leaves the badge');
  await pushState({ instruments: [instrument({ VELOCITY_EASY_TO_BORROW: 'false' })] });
  assert.equal(await p.text('#ob-borrow'), 'HTB');
  await p.close();
});

test('SEND: checks, "Sending..." then "Order sent", the exact place_order arguments', async () => {
  const p = await tradingPage({ symbol: '', answers: { place_order: { defer: true } } });
  const send = async () => { await p.page.click('#ob-send'); await p.settled(); };

  await send();
  assert.equal(await p.text('#ob-status'), 'Enter symbol');
  await p.page.fill('#ob-symbol', ' msft ');
  await p.page.fill('#ob-qty', '0');
  await send();
  assert.equal(await p.text('#ob-status'), 'Enter quantity');
  await p.page.fill('#ob-qty', '25');
  await send();
  assert.equal(await p.text('#ob-status'), 'Enter price');
  assert.equal((await p.calls('place_order')).length, 0);

  await p.page.fill('#ob-price', '301.5');
  await p.page.click('#ob-sell');
  await p.page.selectOption('#ob-tif', 'GTC');
  await send();
  assert.equal(await p.text('#ob-status'), 'Sending...');
  assert.equal(await p.page.locator('#ob-send').isDisabled(), true);
  await p.settle('place_order', { value: 'accepted' });
  await p.settled();
  assert.equal(await p.text('#ob-status'), 'Order sent');
  assert.equal(await p.page.locator('#ob-send').isDisabled(), false);

  // MARKET sends no price whatever the box holds, and the box is disabled.
  await p.page.selectOption('#ob-type', 'MARKET');
  assert.equal(await p.page.locator('#ob-price').isDisabled(), true);
  await send();
  await p.settle('place_order', { error: 'Not connected' });
  await p.settled();
  assert.equal(await p.text('#ob-status'), 'Error: Not connected');
  assert.deepEqual((await p.calls('place_order')).map((c) => c.args), [
    { symbol: 'MSFT', side: 'SELL', orderType: 'LIMIT', quantity: 25, price: 301.5, tif: 'GTC' },
    { symbol: 'MSFT', side: 'SELL', orderType: 'MARKET', quantity: 25, price: null, tif: 'GTC' },
  ]);
  await p.close();
});

test('a mouse click leaves no button focused: Enter or Space after SEND sends no second order', async () => {
  const p = await tradingPage({ symbol: 'MSFT' });
  await p.page.selectOption('#ob-type', 'MARKET');
  await p.page.click('#ob-send');
  await p.settled();
  assert.notEqual(await p.page.evaluate(() => document.activeElement && document.activeElement.id), 'ob-send');
  await p.press('Enter');
  await p.press('Space');
  await p.settled();
  assert.equal((await p.calls('place_order')).length, 1);
  await p.close();
});

test('two bindings on one key: the later one is used', async () => {
  const p = await tradingPage({ bindings: [binding('Q', 'market_buy', 1), binding('W', 'market_sell', 1), binding('Q', 'market_sell', 9)] });
  const [sent] = await hotkey(p, 'q');
  assert.equal(sent.args.side, 'SELL');
  assert.equal(sent.args.quantity, 9);
  await p.press('?');
  assert.deepEqual(await p.page.locator('#splash-trade-keys .splash-key').allTextContents(), ['Q', 'W']);
  await p.close();
});

test('a prefix that first matches another symbol offers it; nothing of it is shown until it is taken', async () => {
  const apple = { symbol: 'AAPL', description: 'Apple Inc.', borrow_status: 'ETB' };
  const ways = [
    ['Tab in the box', async (p) => p.press('Tab')],
    ['a click on the offer', async (p) => p.page.click('#ob-suggestion')],
    ['Enter on the offer', async (p) => { await p.page.focus('#ob-suggestion'); await p.press('Enter'); }],
  ];
  const p = await tradingPage({ symbol: '', answers: { search_symbol: { value: apple } } });
  for (const [way, take] of ways) {
    await reconnect(p, { symbol: '', prices: { AAPL: quote('AAPL', 187.49, 187.51, 187.5) } });
    const mark = await p.mark();
    await p.page.focus('#ob-symbol');
    await p.page.keyboard.type('aa');
    await p.tick(350);
    assert.deepEqual((await p.callsSince(mark)).map((c) => c.command), ['search_symbol'], way);
    assert.equal(await p.text('#ob-symbol-name'), '', `${way}: no Apple name under "aa"`);
    assert.equal(await p.text('#ob-quote'), '', `${way}: no Apple quote under "aa"`);
    assert.equal(await p.text('#ob-borrow'), '', way);
    assert.equal(await p.visible('#ob-suggestion'), true, way);
    assert.equal(await p.text('#ob-suggestion'), 'AAPL \u2014 Apple Inc.?', way);

    await take(p);
    await p.settled();
    assert.equal(await p.value('#ob-symbol'), 'AAPL', way);
    assert.equal(await p.text('#ob-symbol-name'), 'Apple Inc.', way);
    assert.match(await p.text('#ob-quote'), /^187\.49 \/ 187\.51/, way);
    assert.equal(await p.visible('#ob-suggestion'), false, way);
    assert.deepEqual((await p.callsSince(mark, 'subscribe_quotes')).map((c) => c.args), [{ symbols: ['AAPL'] }], way);

    // Typing on: the name and quote of AAPL go at once, before any lookup answers.
    await p.page.focus('#ob-symbol');
    await p.press('End');
    await p.page.keyboard.type('X');
    assert.equal(await p.text('#ob-symbol-name'), '', way);
    assert.equal(await p.text('#ob-quote'), '', way);
    await p.page.fill('#ob-symbol', '');
  }
  await p.close();
});

test('an offer is for the text it was made for: typing on withdraws it, Tab then moves on', async () => {
  const p = await tradingPage({ symbol: '', answers: { search_symbol: { value: { symbol: 'AAPL', description: 'Apple Inc.' } } } });
  await p.page.focus('#ob-symbol');
  await p.page.keyboard.type('aa');
  await p.tick(350);
  assert.equal(await p.visible('#ob-suggestion'), true);
  await p.page.keyboard.type('l');
  assert.equal(await p.visible('#ob-suggestion'), false);
  await p.press('Tab');
  assert.equal(await p.value('#ob-symbol'), 'aal');
  await p.close();
});

// Chooses an option of a selector as a person does with the mouse: a click opens its list, then the
// choice; with no value the list is closed without one (Escape goes to the open list, not the page).
async function chooseWithMouse(p, selector, value) {
  await p.page.click(selector);
  if (value !== null) await p.page.selectOption(selector, value);
  else await p.press('Escape');
  assert.equal(await p.visible('#config-modal'), false);
}

test('selectors chosen with the mouse give up the focus: a letter never switches accounts, hotkeys work at once', async () => {
  const a2 = account('A2', { paperMoney: true });
  const p = await tradingPage({ bindings: [binding('Q', 'market_buy', 1)] });
  await p.emit('state-update', { state: appState({ current_account: acc, accounts: [acc, a2] }) });

  await chooseWithMouse(p, '#ob-type', 'MARKET');
  await chooseWithMouse(p, '#ob-tif', 'GTC');
  await chooseWithMouse(p, '#account-select', 'A2');
  await p.settled();
  assert.deepEqual((await p.calls('switch_account')).map((c) => c.args), [{ accountId: 'A2' }]);
  assert.equal(await p.page.evaluate(() => document.activeElement === document.body), true, 'no control keeps the focus');
  assert.deepEqual((await hotkey(p, 'q')).map((c) => c.command), ['place_order'], 'the hotkey works at once');

  // A selector opened with the mouse and left without a choice keeps the focus; letters still go to the keys.
  await p.emit('state-update', { state: appState({ current_account: a2, accounts: [acc, a2] }) });
  for (const selector of ['#ob-type', '#ob-tif', '#account-select']) {
    await chooseWithMouse(p, selector, null);
    assert.deepEqual((await hotkey(p, 'q')).map((c) => c.command), ['place_order'], selector);
  }
  assert.equal(await p.value('#ob-type'), 'MARKET');
  assert.equal(await p.value('#ob-tif'), 'GTC');
  await chooseWithMouse(p, '#account-select', null);
  const sent = await hotkey(p, 'd');
  assert.deepEqual(sent.map((c) => c.command), ['disconnect'], 'd disconnects and switches nothing');
  assert.equal((await p.calls('switch_account')).length, 1);

  // The keys that work a selector still do while it has the focus.
  await p.page.focus('#ob-tif');
  await p.press('ArrowUp');
  assert.equal(await p.value('#ob-tif'), 'DAY');
  // Shift+Tab as WebKitGTK names it ("Unidentified", code Tab) is left to move the focus back, as Tab is.
  await p.dispatchKey({ key: 'Unidentified', code: 'Tab', keyCode: 9, shiftKey: true });
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'ob-tif');
  await p.close();
});

test('a refusal or any other failure in the order bar is in the error colour; the next text that is none is not', async () => {
  const refused = { error: 'HTTP error: 400 rejected' };
  const p = await tradingPage({
    bindings: [binding('Q', 'market_buy', 1), binding('X', 'close_position')],
    prices: { AAPL: quote('AAPL', 10, 10.1, 10) },
    positions: [{ symbol: 'AAPL', quantity: 100 }],
    answers: { place_order: refused, close_symbol_position: refused, cancel_order: refused },
  });
  await p.emit('state-update', { state: appState({
    current_account: acc, accounts: [acc], prices: { AAPL: quote('AAPL', 10, 10.1, 10) }, positions: [{ symbol: 'AAPL', quantity: 100 }],
    orders: [order({ orderChainId: 'c1', instrument: 'AAPL' })],
  }) });
  await p.page.fill('#ob-price', '10');
  const click = (selector) => async () => { await p.page.click(selector); await p.settled(); };
  // [what the trader does, the bar's text, in the error colour]
  const steps = [
    ['SEND refused', click('#ob-send'), 'Error: HTTP error: 400 rejected', true],
    ['the side chosen: the failure stays', click('#ob-buy'), 'Error: HTTP error: 400 rejected', true],
    ['a theme', () => p.press('t'), 'Theme: Terminal Green', false],
    ['a hotkey order refused', () => hotkey(p, 'q'), 'Error: HTTP error: 400 rejected', true],
    ['an order placed', async () => {
      await p.answer('place_order', { value: 'ok' });
      await hotkey(p, 'q');
    }, 'Buy order sent: 1 AAPL', false],
    ['a close hotkey refused', () => hotkey(p, 'x'), 'Error: HTTP error: 400 rejected', true],
    ['a Close button refused', click('#positions-body .btn-close'), 'Close error: HTTP error: 400 rejected', true],
    ['a Cancel refused', click('#orders-body .btn-cancel'), 'Cancel error: HTTP error: 400 rejected', true],
  ];
  for (const [what, act, text, error] of steps) {
    await act();
    assert.equal(await p.text('#ob-status'), text, what);
    assert.equal(await p.hasClass('#ob-status', 'error'), error, what);
  }
  assert.equal(await p.inErrorColour('#ob-status'), true, 'a failure is drawn in the negative colour');
  await p.close();
});

// Sent, but the broker has not said what became of it: read as an error, the trader would send it again.
test('an order whose outcome is not known reads "Not confirmed", in a colour of neither success nor failure, until the next action', async () => {
  const twsSilent = 'Order 5 sent; TWS has not confirmed it yet \u2014 check the orders list';
  const dxUnknown = "Order status unknown: HTTP 504 instead of the back end's answer; the order may have been placed, check the orders list";
  const cancelUnknown = 'Cancel status unknown: the connection closed before the answer; check the orders list';
  const prices = { AAPL: quote('AAPL', 10, 10.1, 10) };
  const positions = [{ symbol: 'AAPL', quantity: 100 }];
  const state = { state: appState({ current_account: acc, accounts: [acc], prices, positions, orders: [order({ orderChainId: 'c1', instrument: 'AAPL' })] }) };
  const p = await tradingPage({
    bindings: [binding('Q', 'market_buy', 1), binding('X', 'close_position')],
    prices, positions,
    answers: {
      place_order: { error: twsSilent, outcome: 'unknown' },
      close_symbol_position: { error: dxUnknown, outcome: 'unknown' },
      cancel_order: { error: cancelUnknown, outcome: 'unknown' },
    },
  });
  await p.emit('state-update', state);
  await p.page.fill('#ob-price', '10');
  const click = (selector) => async () => { await p.page.click(selector); await p.settled(); };
  const steps = [
    ['SEND', click('#ob-send'), twsSilent],
    ['a hotkey order', () => hotkey(p, 'q'), twsSilent],
    ['a close hotkey', () => hotkey(p, 'x'), dxUnknown],
    ['a Close button', click('#positions-body .btn-close'), dxUnknown],
    ['a Cancel', click('#orders-body .btn-cancel'), cancelUnknown],
  ];
  for (const [what, act, text] of steps) {
    await p.press('t'); // a status of its own before each
    await act();
    for (const moment of ['answered', 'after a state']) {
      assert.equal(await p.text('#ob-status'), 'Not confirmed: ' + text, `${what}, ${moment}`);
      assert.equal(await p.hasClass('#ob-status', 'error'), false, `${what}, ${moment}`);
      assert.equal(await p.hasClass('#ob-status', 'unknown'), true, `${what}, ${moment}`);
      assert.equal(await p.inColourOf('#ob-status', '--unknown'), true, `${what}, ${moment}`);
      await p.emit('state-update', state);
      await p.settled();
    }
  }

  // The trader's next action replaces it: a refusal is an error again, and a plain text is neither.
  await p.answer('place_order', { error: 'HTTP error: 400 rejected' });
  await click('#ob-send')();
  assert.equal(await p.text('#ob-status'), 'Error: HTTP error: 400 rejected');
  assert.deepEqual([await p.hasClass('#ob-status', 'error'), await p.hasClass('#ob-status', 'unknown')], [true, false]);
  await p.answer('place_order', { error: twsSilent, outcome: 'unknown' });
  await click('#ob-send')();
  await p.press('t');
  assert.deepEqual([await p.hasClass('#ob-status', 'error'), await p.hasClass('#ob-status', 'unknown')], [false, false]);
  await p.close();
});

test('each order key and the Close button say the order was sent, not that it filled', async () => {
  const p = await tradingPage({
    bindings: [binding('Q', 'market_buy', 2), binding('W', 'market_sell', 3), binding('E', 'limit_buy', 1, 0),
      binding('R', 'limit_sell', 1, 0), binding('X', 'close_position'), binding('H', 'close_half')],
    prices: { AAPL: quote('AAPL', 10, 10.1, 10) },
    positions: [{ symbol: 'AAPL', quantity: 100 }],
  });
  const cases = [
    [() => hotkey(p, 'q'), 'Buy order sent: 2 AAPL'],
    [() => hotkey(p, 'w'), 'Sell order sent: 3 AAPL'],
    [() => hotkey(p, 'e'), 'Buy order sent: 1 AAPL @ 10'],
    [() => hotkey(p, 'r'), 'Sell order sent: 1 AAPL @ 10.1'],
    [() => hotkey(p, 'x'), 'Close order sent: AAPL'],
    [() => hotkey(p, 'h'), 'Half close order sent: AAPL'],
    [async () => { await p.page.click('#positions-body .btn-close'); await p.settled(); }, 'Close order sent: AAPL'],
  ];
  for (const [act, text] of cases) {
    await act();
    assert.equal(await p.text('#ob-status'), text);
    assert.equal(await p.hasClass('#ob-status', 'error'), false, text);
  }
  await p.close();
});
