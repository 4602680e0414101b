// Themes, the hotkey overview and the resize handle between the two tables.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { setUpSuite, binding } = require('./harness');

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
