// The configuration dialog: opening, broker groups, the saved payload and its checks.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { setUpSuite } = require('./harness');

const env = setUpSuite(test);

const stored = {
  broker_type: 'dxtrade', base_url: 'https://dx.example.com', username: 'trader', password: '',
  gateway_address: '127.0.0.1:4002', client_id: 2001, account_id: 'ACC-9', allow_live: true, theme: 'metal',
};

async function openDialog(answers = {}) {
  const p = await env.open({ answers: Object.assign({ get_config: { value: stored } }, answers) });
  await p.press('Escape');
  await p.settled();
  return p;
}

test('opening fills the fields from get_config, with an empty password and the focus in the URL box', async () => {
  const p = await openDialog();
  assert.equal(await p.visible('#config-modal'), true);
  assert.equal(await p.value('#cfg-broker'), 'dxtrade');
  assert.equal(await p.visible('#cfg-dxtrade-fields'), true);
  assert.equal(await p.visible('#cfg-ibkr-fields'), false);
  assert.equal(await p.value('#cfg-url'), 'https://dx.example.com');
  assert.equal(await p.value('#cfg-user'), 'trader');
  assert.equal(await p.value('#cfg-pass'), '');
  assert.equal(await p.value('#cfg-gateway'), '127.0.0.1:4002');
  assert.equal(await p.value('#cfg-client-id'), '2001');
  assert.equal(await p.value('#cfg-account'), 'ACC-9');
  assert.equal(await p.page.isChecked('#cfg-allow-live'), true);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'cfg-url');
  await p.close();
});

test('the broker selector switches the field groups; ibkr from get_config shows the IBKR group', async () => {
  const p = await openDialog({ get_config: { value: Object.assign({}, stored, { broker_type: 'ibkr', client_id: null }) } });
  assert.equal(await p.visible('#cfg-ibkr-fields'), true);
  assert.equal(await p.visible('#cfg-dxtrade-fields'), false);
  assert.equal(await p.value('#cfg-client-id'), '');
  await p.page.selectOption('#cfg-broker', 'dxtrade');
  assert.equal(await p.visible('#cfg-dxtrade-fields'), true);
  assert.equal(await p.visible('#cfg-ibkr-fields'), false);
  assert.deepEqual(await p.page.locator('#cfg-broker option').allTextContents(), ['dxTrade', 'IBKR']);
  await p.close();
});

test('Save sends exactly the eight keys: trimmed texts, the password as typed', async () => {
  const p = await openDialog();
  await p.page.fill('#cfg-url', '  https://other.example.com  ');
  await p.page.fill('#cfg-user', ' bob ');
  await p.page.fill('#cfg-pass', '  s3cret ');
  await p.page.fill('#cfg-account', ' ACC-1 ');
  await p.page.selectOption('#cfg-broker', 'ibkr');
  await p.page.fill('#cfg-gateway', ' 10.0.0.1:4001 ');
  await p.page.uncheck('#cfg-allow-live');
  await p.page.click('#cfg-save');
  await p.settled();
  const [save] = await p.calls('save_config');
  assert.deepEqual(save.args, {
    config: {
      broker_type: 'ibkr', base_url: 'https://other.example.com', username: 'bob', password: '  s3cret ',
      gateway_address: '10.0.0.1:4001', client_id: 2001, account_id: 'ACC-1', allow_live: false,
    },
  });
  assert.equal(await p.text('#status-text'), 'Config saved');
  assert.equal(await p.visible('#config-modal'), false);
  await p.close();
});

test('Client ID: whole numbers from 0 to 2147483647, empty is null, anything else is refused', async () => {
  const cases = [
    ['', null],
    ['2001', 2001],
    ['0', 0],
    ['2147483647', 2147483647],
    ['2147483648', 'refused'],
    ['-1', 'refused'],
    ['2.5', 'refused'],
    ['1e3', 'refused'],
  ];
  const p = await openDialog();
  await p.page.selectOption('#cfg-broker', 'ibkr');
  for (const [typed, expected] of cases) {
    const mark = await p.mark();
    if ((await p.visible('#config-modal')) === false) {
      await p.press('Escape');
      await p.settled();
      await p.page.selectOption('#cfg-broker', 'ibkr');
    }
    await p.page.fill('#cfg-client-id', typed);
    await p.press('Enter'); // Enter in a field submits the form
    await p.settled();
    const saves = await p.callsSince(mark, 'save_config');
    if (expected === 'refused') {
      assert.equal(saves.length, 0, typed);
      assert.equal(await p.text('#status-text'), 'Save failed: Client ID must be a whole number from 0 to 2147483647', typed);
      assert.equal(await p.visible('#config-modal'), true, typed);
    } else {
      assert.equal(saves.length, 1, typed);
      assert.equal(saves[0].args.config.client_id, expected, typed);
    }
  }
  await p.close();
});

test('a save that kept an unreadable config.toml aside says so in place of "Config saved"', async () => {
  const note = 'config.toml could not be read; the old file was kept as /home/u/.config/tallomir/config.toml.unreadable';
  const p = await openDialog({ save_config: { value: note } });
  await p.page.click('#cfg-save');
  await p.settled();
  assert.equal(await p.text('#status-text'), note);
  assert.equal(await p.visible('#config-modal'), false);
  await p.close();
});

test('a "status-message" event shows its text on the status line', async () => {
  const p = await env.open();
  await p.emit('status-message', 'config.toml could not be read and was kept as config.toml.unreadable');
  assert.equal(await p.text('#status-text'), 'config.toml could not be read and was kept as config.toml.unreadable');
  await p.close();
});

test('an order log failure stays in sight in the error colour, whatever comes after it, until the log writes again', async () => {
  const p = await env.open({ answers: { refresh: { value: null } } });
  const shown = () => p.page.evaluate(() => {
    const [log, text] = ['log-status', 'status-text'].map((id) => document.getElementById(id));
    return { log: log.getClientRects().length ? log.textContent : null, status: text.textContent };
  });
  // Each step: what happens, then the order log's line (null: not shown) and the status text.
  const steps = [
    ['a write fails', () => p.emit('status-message', 'Order log write failed: database or disk is full'),
      'Order log write failed: database or disk is full', 'Disconnected'],
    ['connected', () => p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' }),
      'Order log write failed: database or disk is full', 'dxTrade'],
    ['another status text', async () => { await p.press('r'); await p.settled(); },
      'Order log write failed: database or disk is full', 'Refreshed'],
    ['another status message', () => p.emit('status-message', 'config.toml was kept aside'),
      'Order log write failed: database or disk is full', 'config.toml was kept aside'],
    ['another reason', () => p.emit('status-message', 'Order log write failed: disk I/O error'),
      'Order log write failed: disk I/O error', 'config.toml was kept aside'],
    ['disconnected', () => p.emit('connection-status', { connected: false, account: null, status: 'Disconnected' }),
      'Order log write failed: disk I/O error', 'Disconnected'],
    ['the held rows are written', () => p.emit('status-message', 'Order log writing again: 3 held rows written'),
      null, 'Order log writing again: 3 held rows written'],
  ];
  for (const [what, act, log, status] of steps) {
    await act();
    assert.deepEqual(await shown(), { log, status }, what);
    if (log !== null) assert.equal(await p.inErrorColour('#log-status'), true, `${what}: in the error colour`);
  }
  assert.equal(await p.hasClass('#status-text', 'error'), false, 'writing again is no failure');
  await p.close();
});

test('a failed save keeps the dialog open with "Save failed: ", shown inside the dialog', async () => {
  const p = await openDialog({ save_config: { error: 'config error: cannot write' } });
  await p.page.click('#cfg-save');
  await p.settled();
  assert.equal(await p.text('#status-text'), 'Save failed: config error: cannot write');
  assert.equal(await p.hasClass('#status-text', 'error'), true);
  assert.equal(await p.visible('#config-modal'), true);
  // The overlay covers the status text: the dialog says it itself, on top, where the trader looks.
  assert.equal(await p.text('#cfg-error'), 'Save failed: config error: cannot write');
  const onTop = await p.page.locator('#cfg-error').evaluate((el) => {
    const r = el.getBoundingClientRect();
    return document.elementFromPoint(r.left + 2, r.top + r.height / 2) === el;
  });
  assert.equal(onTop, true);
  // The next opening starts without it; a refused Client ID is shown the same way.
  await p.press('Escape');
  await p.press('Escape');
  await p.settled();
  assert.equal(await p.text('#cfg-error'), '');
  assert.equal(await p.visible('#cfg-error'), false);
  await p.close();
});

test('opening focuses the first field of the shown group, so Enter saves at once', async () => {
  for (const [broker, field] of [['dxtrade', 'cfg-url'], ['ibkr', 'cfg-gateway']]) {
    const p = await openDialog({ get_config: { value: Object.assign({}, stored, { broker_type: broker }) } });
    assert.equal(await p.page.evaluate(() => document.activeElement.id), field, broker);
    await p.press('Enter');
    await p.settled();
    assert.equal((await p.calls('save_config')).length, 1, broker);
    await p.close();
  }
});

test('Cancel and Escape close without saving; keys do nothing else while the dialog is open', async () => {
  const p = await openDialog();
  await p.page.locator('#cfg-url').blur();
  await p.press('t');
  await p.press('c');
  await p.settled();
  assert.equal(await p.page.getAttribute('html', 'data-theme'), 'metal', 't did not cycle');
  assert.equal((await p.calls('connect')).length, 0);

  await p.page.click('#cfg-cancel');
  assert.equal(await p.visible('#config-modal'), false);
  await p.press('Escape');
  await p.settled();
  assert.equal(await p.visible('#config-modal'), true);
  await p.press('Escape');
  assert.equal(await p.visible('#config-modal'), false);
  assert.equal((await p.calls('save_config')).length, 0);
  // Keys act again once it is closed.
  await p.press('t');
  assert.equal(await p.page.getAttribute('html', 'data-theme'), null);
  await p.close();
});

test('a failed get_config opens the dialog with the fields as they were', async () => {
  const p = await openDialog();
  await p.page.fill('#cfg-user', 'typed-before');
  await p.page.click('#cfg-cancel');
  await p.answer('get_config', { error: 'store locked' });
  await p.press('Escape');
  await p.settled();
  assert.equal(await p.visible('#config-modal'), true);
  assert.equal(await p.value('#cfg-user'), 'typed-before');
  assert.ok(p.consoleLines.some((l) => l.startsWith('error: Failed to load config:') && l.includes('store locked')));
  await p.close();
});

test('the password toggle shows and hides the characters', async () => {
  const p = await openDialog();
  assert.equal(await p.page.getAttribute('#cfg-pass', 'type'), 'password');
  await p.page.click('#cfg-pass-toggle');
  assert.equal(await p.page.getAttribute('#cfg-pass', 'type'), 'text');
  await p.page.click('#cfg-pass-toggle');
  assert.equal(await p.page.getAttribute('#cfg-pass', 'type'), 'password');
  assert.equal(await p.page.getAttribute('#cfg-pass-toggle', 'title'), 'Show/hide password');
  // A drawn eye, not a character that needs an emoji font.
  const toggle = await p.page.locator('#cfg-pass-toggle').evaluate((el) => {
    const icon = el.querySelector('svg');
    const box = icon && icon.getBoundingClientRect();
    return { text: el.textContent.trim(), drawn: !!box && box.width > 8 && box.height > 6 };
  });
  assert.deepEqual(toggle, { text: '', drawn: true });
  await p.close();
});

test('"hotkeys-updated" reloads the bindings; a failed reload keeps the old ones', async () => {
  const p = await env.open({ answers: { get_hotkeys: { seq: [{ value: [{ key: 'Q', action: 'market_buy', quantity: 1, price_offset: null }] }, { value: [] }, { error: 'nope' }] } } });
  await p.emit('hotkeys-updated', null);
  await p.settled();
  assert.equal((await p.calls('get_hotkeys')).length, 2);
  await p.answer('get_hotkeys', { value: [{ key: 'W', action: 'market_sell', quantity: 2, price_offset: null }] });
  await p.emit('hotkeys-updated', null);
  await p.settled();
  await p.answer('get_hotkeys', { error: 'nope' });
  await p.emit('hotkeys-updated', null);
  await p.settled();
  assert.ok(p.consoleLines.some((l) => l.startsWith('error: Failed to load hotkeys:')));
  await p.press('?');
  assert.deepEqual(await p.page.locator('#splash-trade-keys .splash-key').allTextContents(), ['W']);
  await p.close();
});
