// A Close or Cancel click acts only on the row the pointer was moved onto: a row that came under a still
// pointer (a row above it left or arrived) takes no click until the pointer moves; the keyboard acts as ever.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { setUpSuite, account, appState, order } = require('./harness');

const env = setUpSuite(test);

const acc = account('A1', { paperMoney: true });
const NOTHING_SENT = /^Nothing was sent: the list moved under the pointer/;

function push(p, fields) {
  return p.emit('state-update', { state: appState(Object.assign({ current_account: acc, accounts: [acc] }, fields)) });
}

// Each table's first row under the pointer, then a change that puts another row where it was.
const TABLES = {
  positions: {
    button: '#positions-body .btn-close',
    command: 'close_symbol_position',
    argOf: (call) => call.args.symbol,
    before: { positions: [{ symbol: 'AAPL', quantity: 100 }, { symbol: 'TSLA', quantity: -20 }] },
    // AAPL's row leaves; TSLA's moves up under the pointer.
    after: { positions: [{ symbol: 'TSLA', quantity: -20 }] },
    aimed: 'AAPL',
    cameUnder: 'TSLA',
    shown: { aimed: 'AAPL', cameUnder: 'TSLA' },
  },
  orders: {
    button: '#orders-body .btn-cancel',
    command: 'cancel_order',
    argOf: (call) => call.args.orderChainId,
    before: { orders: [order({ orderChainId: 'older', instrument: 'MSFT', transactionTime: '2026-01-05T10:00:00Z', status: 'WORKING' })] },
    // A newer order arrives on top, under the pointer; the aimed one moves down.
    after: { orders: [order({ orderChainId: 'newer', instrument: 'IBM', transactionTime: '2026-01-05T11:00:00Z', status: 'WORKING' })] },
    aimed: 'older',
    cameUnder: 'newer',
    shown: { aimed: 'MSFT', cameUnder: 'IBM' },
  },
};

// How the second action is taken once the rows may have moved, and what it sends (besides the first click's).
const CASES = [
  { table: 'positions', change: true, second: 'still click', sends: [], nothingSent: true },
  { table: 'orders', change: true, second: 'still click', sends: [], nothingSent: true },
  // An engine may follow a change under a still pointer with a move event of its own, at the same place.
  { table: 'positions', change: true, engineMove: true, second: 'still click', sends: [], nothingSent: true },
  { table: 'positions', change: false, second: 'still click', sends: ['aimed'] },
  { table: 'orders', change: false, second: 'still click', sends: ['aimed'] },
  // Emptied and filled again (a reconnect): the row under the pointer is the one it was moved onto.
  { table: 'positions', change: false, redrawn: true, second: 'still click', sends: ['aimed'] },
  { table: 'positions', change: true, second: 'move, then click', sends: ['cameUnder'] },
  { table: 'orders', change: true, second: 'move, then click', sends: ['cameUnder'] },
  { table: 'positions', change: true, second: 'Enter on the focused button', sends: ['cameUnder'] },
  { table: 'orders', change: true, second: 'Space on the focused button', sends: ['cameUnder'] },
];

for (const c of CASES) {
  const rows = (c.change ? 'a row moved under the pointer' : c.redrawn ? 'the list redrawn as it was' : 'nothing moved') +
    (c.engineMove ? ' and the engine sent a move in place' : '');
  test(`${c.table}: ${rows}, ${c.second}: sends ${c.sends.length ? c.sends.join() : 'nothing'}`, async () => {
    const table = TABLES[c.table];
    const p = await env.open({ answers: { [table.command]: { value: 'ok' } } });
    await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
    await p.page.evaluate(() => document.addEventListener('mousemove', (e) => {
      if (e.isTrusted) window.__lastMove = { clientX: e.clientX, clientY: e.clientY, screenX: e.screenX, screenY: e.screenY };
    }));
    await push(p, table.before);
    const first = p.page.locator(table.button).first();
    const box = await first.boundingBox();
    // Pressed and released where the pointer rests, as a person clicks: no move of its own.
    const clickInPlace = async () => {
      await p.page.mouse.down();
      await p.page.mouse.up();
      await p.settled();
    };
    await p.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await clickInPlace();
    assert.deepEqual((await p.calls(table.command)).map(table.argOf), [table.aimed], 'the first click acts');

    if (c.change) await push(p, table.after);
    if (c.redrawn) {
      await push(p, { positions: [] });
      await push(p, table.before);
    }
    if (c.engineMove) {
      await p.page.evaluate(([x, y]) => {
        const last = window.__lastMove;
        document.elementFromPoint(x, y).dispatchEvent(new MouseEvent('mousemove', {
          bubbles: true, clientX: last.clientX, clientY: last.clientY, screenX: last.screenX, screenY: last.screenY }));
      }, [box.x + box.width / 2, box.y + box.height / 2]);
    }
    const underPointer = await p.page.evaluate(([x, y]) => {
      const row = document.elementFromPoint(x, y).closest('tr');
      return row ? row.cells[0].textContent : null;
    }, [box.x + box.width / 2, box.y + box.height / 2]);
    assert.equal(underPointer, table.shown[c.change ? 'cameUnder' : 'aimed'], 'the row under the pointer');
    const under = p.page.locator(table.button).first();
    if (c.second === 'still click') {
      await clickInPlace();
    } else if (c.second === 'move, then click') {
      await p.page.mouse.move(box.x + box.width / 2 + 2, box.y + box.height / 2 + 1);
      await clickInPlace();
    } else {
      await under.focus();
      await p.press(c.second.startsWith('Enter') ? 'Enter' : 'Space');
      await p.settled();
    }
    assert.deepEqual((await p.calls(table.command)).map(table.argOf), [table.aimed, ...c.sends.map((s) => table[s])]);
    if (c.nothingSent) assert.match(await p.text('#ob-status'), NOTHING_SENT);
    else assert.doesNotMatch(await p.text('#ob-status'), NOTHING_SENT);
    await p.close();
  });
}
