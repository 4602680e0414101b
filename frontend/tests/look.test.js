// Themes, the hotkey overview and the resize handle between the two tables.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { setUpSuite, binding, account, appState, order } = require('./harness');

const env = setUpSuite(test);

const configWithTheme = (theme) => ({
  value: {
    broker_type: 'dxtrade', base_url: '', username: '', password: '', gateway_address: '',
    client_id: null, account_id: '', allow_live: false, theme,
  },
});

const cssVar = (p, name) => p.page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

test('t cycles the five themes, shows each label and stores each with save_theme', async () => {
  const p = await env.open();
  const seen = [];
  for (let i = 0; i < 5; i++) {
    await p.press('t');
    seen.push([await p.text('#ob-status'), await p.page.getAttribute('html', 'data-theme'), await cssVar(p, '--accent')]);
  }
  assert.deepEqual(seen, [
    ['Theme: Terminal Green', 'terminal', '#00ff41'],
    ['Theme: Neon Cyberpunk', 'cyberpunk', '#b388ff'],
    ['Theme: Blood Red', 'blood', '#ff1744'],
    ['Theme: Metal', 'metal', '#90a4ae'],
    ['Theme: Default', null, '#5599ff'],
  ]);
  assert.deepEqual((await p.calls('save_theme')).map((c) => c.args.theme), ['terminal', 'cyberpunk', 'blood', 'metal', 'default']);
  await p.close();
});

test('the configured theme is applied at start-up; an unknown one keeps the default colours', async () => {
  const p = await env.open({ answers: { get_config: configWithTheme('blood') } });
  assert.equal(await p.page.getAttribute('html', 'data-theme'), 'blood');
  assert.equal(await cssVar(p, '--bg-primary'), '#0d0000');
  await p.press('t');
  assert.equal(await p.page.getAttribute('html', 'data-theme'), 'metal');
  await p.close();

  const q = await env.open({ answers: { get_config: configWithTheme('neon') } });
  assert.equal(await q.page.getAttribute('html', 'data-theme'), 'neon');
  assert.equal(await cssVar(q, '--bg-primary'), '#0d0d0d');
  await q.press('t');
  assert.equal(await q.page.getAttribute('html', 'data-theme'), 'terminal');
  await q.close();
});

test('a failed save_theme only writes to the console', async () => {
  const p = await env.open({ answers: { save_theme: { error: 'read-only' } } });
  await p.press('t');
  await p.settled();
  assert.equal(await p.text('#ob-status'), 'Theme: Terminal Green');
  assert.ok(p.consoleLines.some((l) => l.startsWith('error: Failed to save theme:') && l.includes('read-only')));
  await p.close();
});

test('the overview closes by itself after 4 s; then keys act again and ? reopens it', async () => {
  const p = await env.open({ dismissSplash: false });
  assert.equal(await p.visible('#hotkey-splash'), true);
  await p.tick(3990);
  assert.equal(await p.visible('#hotkey-splash'), true);
  await p.tick(20);
  assert.ok(await p.hasClass('#hotkey-splash', 'fade-out'));
  await p.tick(300);
  assert.equal(await p.visible('#hotkey-splash'), false);

  await p.press('t');
  assert.equal(await p.page.getAttribute('html', 'data-theme'), 'terminal', 'the timer disarmed the key listener');
  await p.press('?');
  assert.equal(await p.visible('#hotkey-splash'), true);
  await p.tick(1000);
  assert.equal(await p.visible('#hotkey-splash'), true, 'stays open');
  await p.close();
});

test('the key that dismisses the overview does nothing else; a key in its first 50 ms is ignored', async () => {
  const p = await env.open({ dismissSplash: false });
  await p.press('t'); // within 50 ms of opening
  assert.equal(await p.visible('#hotkey-splash'), true);
  assert.equal(await p.page.getAttribute('html', 'data-theme'), null);
  await p.tick(60);
  await p.press('t');
  assert.equal(await p.page.getAttribute('html', 'data-theme'), null);
  assert.ok(await p.hasClass('#hotkey-splash', 'fade-out'));
  assert.equal((await p.calls('save_theme')).length, 0);
  await p.tick(300);
  assert.equal(await p.visible('#hotkey-splash'), false);

  // Escape and ? too, and a ? right after a dismissal is not undone by the fade.
  await p.press('?');
  await p.tick(60);
  await p.press('Escape');
  assert.equal(await p.visible('#config-modal'), false);
  await p.tick(100);
  await p.press('?');
  await p.tick(400);
  assert.equal(await p.visible('#hotkey-splash'), true);
  assert.equal(await p.hasClass('#hotkey-splash', 'fade-out'), false);
  await p.close();
});

test('a key pressed before start-up shows the overview takes its overlay down and acts; the overview then stays away', async () => {
  // A slow start: the page's settings are still on their way while the overlay is up with empty columns.
  const p = await env.open({ dismissSplash: false, startedAt: 'get_config', answers: { get_config: { defer: true } } });
  assert.equal(await p.visible('#hotkey-splash'), true);
  await p.press('t');
  assert.equal(await p.page.getAttribute('html', 'data-theme'), 'terminal', 'the key acted');
  assert.equal(await p.visible('#hotkey-splash'), false, 'the overlay went as its hint says');

  await p.settle('get_config', { value: { broker_type: 'dxtrade', theme: null } });
  await p.waitFor(() => window.__shim.calls.some((c) => c.command === 'get_state'), undefined, 'the rest of start-up');
  await p.settled();
  assert.equal(await p.visible('#hotkey-splash'), false, 'not put over a page already in use');
  await p.press('t');
  assert.equal(await p.page.getAttribute('html', 'data-theme'), 'cyberpunk', 'the next key is not swallowed');
  await p.press('?');
  await p.tick(60);
  assert.equal(await p.visible('#hotkey-splash'), true, '? still shows it');
  await p.close();
});

test('overview columns: App keys and the bindings with labels, quantities and literal text', async () => {
  const bindings = [
    binding('F1', 'limit_buy', 1, 0.05),
    binding('F2', 'close_half', null, null),
    binding('F3', 'fill_full_bp', 0, null),
    binding('<b>K</b>', '<img src=x>', 5, null),
    binding('F5', 'market_sell', 2.5, null),
  ];
  const p = await env.open({ answers: { get_hotkeys: { value: bindings } }, dismissSplash: false });
  const rows = (col) => p.page.locator(`#${col} .splash-row`).evaluateAll((els) =>
    els.map((e) => [e.querySelector('.splash-key').textContent, e.querySelector('.splash-action').textContent]));
  assert.equal(await p.text('#splash-app-keys .splash-col-title'), 'App');
  assert.deepEqual(await rows('splash-app-keys'), [
    ['Esc', 'Config'], ['c', 'Connect'], ['d', 'Disconnect'], ['b', 'Buy mode'],
    ['s', 'Sell mode'], ['r', 'Refresh'], ['t', 'Cycle theme'], ['?', 'This screen'],
  ]);
  assert.equal(await p.text('#splash-trade-keys .splash-col-title'), 'Trading');
  assert.deepEqual(await rows('splash-trade-keys'), [
    ['F1', 'Limit Buy (1)'],
    ['F2', 'Close Half'],
    ['F3', '100% Buying Power'],
    ['<b>K</b>', '<img src=x> (5)'],
    ['F5', 'Market Sell (2.5)'],
  ]);
  assert.equal(await p.page.locator('#hotkey-splash img, #hotkey-splash b').count(), 0);
  await p.close();

  const q = await env.open({ dismissSplash: false });
  assert.deepEqual(await q.page.locator('#splash-trade-keys .splash-row').evaluateAll((els) =>
    els.map((e) => [e.querySelector('.splash-key').textContent, e.querySelector('.splash-action').textContent])), [['', 'No hotkeys configured']]);
  await q.close();
});

test('the resize handle moves the split and stops at 15 % for either table', async () => {
  const p = await env.open();
  const shares = () => p.page.evaluate(() => {
    const usable = document.getElementById('main-area').clientHeight - document.getElementById('resize-handle').offsetHeight;
    return [document.getElementById('positions-section').offsetHeight / usable, document.getElementById('orders-section').offsetHeight / usable];
  });
  const [top] = await shares();
  assert.ok(Math.abs(top - 0.5) < 0.02, `even split at first (${top})`);

  const box = await p.page.locator('#resize-handle').boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await p.page.mouse.move(x, y);
  await p.page.mouse.down();
  assert.ok(await p.hasClass('#resize-handle', 'dragging'));
  await p.page.mouse.move(x, y + 40);
  const [moved] = await shares();
  assert.ok(moved > top + 0.05, `moved down (${moved})`);
  await p.page.mouse.move(x, 0);
  const [upTop, upBottom] = await shares();
  assert.ok(Math.abs(upTop - 0.15) < 0.01 && Math.abs(upBottom - 0.85) < 0.01, `${upTop} ${upBottom}`);
  await p.page.mouse.move(x, 2000);
  const [downTop, downBottom] = await shares();
  assert.ok(Math.abs(downTop - 0.85) < 0.01 && Math.abs(downBottom - 0.15) < 0.01, `${downTop} ${downBottom}`);
  await p.page.mouse.up();
  assert.equal(await p.hasClass('#resize-handle', 'dragging'), false);
  assert.equal(await p.page.evaluate(() => document.body.style.cursor), '');
  await p.close();
});

const VARIABLES = ['--bg-primary', '--bg-secondary', '--bg-toolbar', '--text-primary', '--text-muted', '--border-color', '--row-even', '--positive', '--negative', '--accent', '--unknown'];
const PALETTES = {
  default: ['#0d0d0d', '#161616', '#1c1c1c', '#f0f0f0', '#999', '#2a2a2a', 'rgba(255, 255, 255, 0.04)', '#33ff77', '#ff4455', '#5599ff', '#ffb020'],
  terminal: ['#000000', '#0a0a0a', '#0d1a0d', '#00ff41', '#33aa33', '#1a3a1a', 'rgba(0, 255, 65, 0.03)', '#00ff41', '#ff1744', '#00ff41', '#ffd600'],
  cyberpunk: ['#0a0014', '#120020', '#1a0030', '#e0e0ff', '#8080bb', '#2a1050', 'rgba(0, 229, 255, 0.03)', '#00e5ff', '#ff4081', '#b388ff', '#ffea00'],
  blood: ['#0d0000', '#1a0000', '#200000', '#f0d0d0', '#994444', '#3a1010', 'rgba(255, 23, 68, 0.03)', '#4caf50', '#ff1744', '#ff1744', '#ffab40'],
  metal: ['#1a1a1a', '#222222', '#2a2a2a', '#d0d0d0', '#808080', '#3a3a3a', 'rgba(255, 255, 255, 0.03)', '#66bb6a', '#ef5350', '#90a4ae', '#ffca28'],
};

test('every theme sets all eleven colour variables; an unknown outcome is neither success, failure nor plain text', async () => {
  const p = await env.open();
  for (const [theme, values] of Object.entries(PALETTES)) {
    await p.page.evaluate((t) => {
      if (t === 'default') document.documentElement.removeAttribute('data-theme');
      else document.documentElement.setAttribute('data-theme', t);
    }, theme);
    const shown = [];
    for (const name of VARIABLES) shown.push(await cssVar(p, name));
    assert.deepEqual(shown, values, theme);
    const unknown = shown[VARIABLES.indexOf('--unknown')];
    for (const other of ['--positive', '--negative', '--text-muted', '--text-primary']) {
      assert.notEqual(unknown, shown[VARIABLES.indexOf(other)], `${theme}: --unknown and ${other}`);
    }
  }
  await p.close();
});

// Connected, with the order bar shown.
async function tradingPage(answers = {}) {
  const acc = account('A1', { paperMoney: true });
  const p = await env.open({ answers });
  await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
  await p.emit('state-update', { state: appState({ current_account: acc, accounts: [acc] }) });
  return p;
}

const LONG = 'HTTP error: HTTP 400 from https://dxtrade.example.com/api/orders/single: ' +
  'the order was refused because '.repeat(11) + 'END-OF-TEXT (press r to refresh)';

// The element's text, its hover text, its height, and whether its box lies inside the window.
function cutToBox(p, selector) {
  return p.page.locator(selector).evaluate((el) => {
    const box = el.getBoundingClientRect();
    const insideWindow = box.left >= 0 && box.top >= 0 && box.right <= window.innerWidth && box.bottom <= window.innerHeight;
    return { text: el.textContent, title: el.title, height: Math.round(box.height), insideWindow };
  });
}

test('a 400-character error is cut to its box, in the order bar to one line and in the status text to two, whole on hover', async () => {
  assert.ok(LONG.length >= 400, String(LONG.length));
  const p = await tradingPage({ place_order: { error: LONG }, connect: { error: LONG } });
  await p.page.fill('#ob-symbol', 'AAPL');
  await p.page.fill('#ob-price', '10');
  await p.page.click('#ob-send');
  await p.settled();
  const barLine = await p.page.locator('#ob-status').evaluate((el) => parseFloat(getComputedStyle(el).lineHeight));
  assert.deepEqual(await cutToBox(p, '#ob-status'), { text: 'Error: ' + LONG, title: 'Error: ' + LONG, height: Math.round(barLine), insideWindow: true }, 'order bar');

  await p.emit('connection-status', { connected: false, account: null, status: 'Disconnected' });
  await p.press('c');
  await p.settled();
  assert.deepEqual(await cutToBox(p, '#status-text'), { text: 'Error: ' + LONG, title: 'Error: ' + LONG, height: 36, insideWindow: true }, 'status text');
  await p.close();
});

test('SEND stays where it is whatever the status line says', async () => {
  const p = await tradingPage();
  const place = () => p.page.locator('#ob-send').boundingBox();
  const first = await place();
  for (const text of ['Sending...', 'Buy order sent: 100 AAPL @ 187.49', 'Error: ' + LONG, '']) {
    await p.page.evaluate((t) => { document.getElementById('ob-status').textContent = t; }, text);
    assert.deepEqual(await place(), first, JSON.stringify(text.slice(0, 20)));
  }
  await p.close();
});

test('nothing moves under the pointer: SEND and the first rows keep their boxes whatever the order bar shows', async () => {
  const acc = account('A1', { paperMoney: true, accountCode: 'ACC-7654321', tradeAssetTypes: ['STOCK', 'OPTION'], currency: 'USD' });
  const LONG_NAME = 'Apple Inc. Common Stock of a very long registered name '.repeat(4);
  const p = await env.open({ answers: { search_symbol: { value: { symbol: 'AAPL', description: LONG_NAME, borrow_status: 'HTB' } }, place_order: { error: LONG } } });
  await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
  const state = (prices) => ({ state: appState({
    current_account: acc, accounts: [acc, account('A2', { accountCode: 'ACC-1234567' })], prices,
    positions: [{ symbol: 'AAPL', quantity: 100, cost: 1, costBasis: 1 }],
    orders: [order({ orderChainId: 'c1', transactionTime: '2026-01-05T14:00:00Z' })],
  }) });
  await p.emit('state-update', state({}));
  const boxes = () => Promise.all(['#ob-send', '#positions-body tr', '#orders-body tr'].map((s) => p.page.locator(s).first().boundingBox()));
  const first = await boxes();
  const selectorWidth = (await p.page.locator('#account-select').boundingBox()).width;
  const steps = [
    ['a name and a one-line quote', async () => {
      await p.emit('state-update', state({ AAPL: { symbol: 'AAPL', bid: 187.5, ask: 187.55 } }));
      await p.page.fill('#ob-symbol', 'AAPL');
      await p.page.press('#ob-symbol', 'Enter');
      await p.settled();
    }],
    ['a quote with a last price', () => p.emit('state-update', state({ AAPL: { symbol: 'AAPL', bid: 187.5, ask: 187.55, last: 187.52 } }))],
    ['a long error', async () => {
      await p.page.click('#ob-send');
      await p.settled();
    }],
    ['a first match offered instead of a name', async () => {
      await p.answer('search_symbol', { value: { symbol: 'AAPL', description: LONG_NAME } });
      await p.page.fill('#ob-symbol', 'aa');
      await p.page.press('#ob-symbol', 'Enter');
      await p.settled();
    }],
    ['nothing in the box', async () => {
      await p.page.fill('#ob-symbol', '');
      await p.settled();
    }],
    ['a long status text in the toolbar', () => p.emit('status-message', 'Order log write failed: ' + LONG)],
  ];
  for (const [what, step] of steps) {
    await step();
    assert.deepEqual(await boxes(), first, what);
  }
  // The status text gives way to the account selector and line.
  const [text, info] = await Promise.all(['#status-text', '#account-info'].map((s) => p.page.locator(s).boundingBox()));
  assert.ok(text.x + text.width <= info.x, `status text ends at ${text.x + text.width}, the account selector starts at ${info.x}`);
  assert.equal((await p.page.locator('#account-select').boundingBox()).width, selectorWidth, 'the account selector keeps its width');
  await p.close();
});
