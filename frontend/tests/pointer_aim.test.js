// A Close or Cancel click acts only on the row the pointer was moved onto: a row that came under the pointer
// (a row above it left or arrived) takes no click until the pointer has clearly moved onto it, left it and come
// back or moved farther than a double-click may spread; a hand's small moves are not aiming, and the second click
// of a double-click acts on no other row than the first. The keyboard acts as ever.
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
    firstSays: 'Close order sent: AAPL',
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
    firstSays: '', // a cancel that went says nothing; its row shows what became of it
  },
};

// A hand's small moves: up to the double-click distance (5 px) on either axis from where the row came under.
const SMALL_MOVES = [[1, 0], [0, 1], [-2, 0], [0, -3], [4, 2], [5, 0], [0, 5], [-5, -5]];
// Where the second press of a double-click lies from its first: closer than 5 px, or it is no double-click.
const DRIFTS = [[1, 0], [0, 2], [-3, 0], [4, 4]];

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
  ...['positions', 'orders'].flatMap((table) => [
    ...SMALL_MOVES.map((by) => ({ table, change: true, second: 'move, then click', by, sends: [], nothingSent: true })),
    { table, change: true, second: 'move, then click', by: [6, 0], sends: ['cameUnder'] },
    { table, change: true, second: 'move, then click', by: [-2, -6], sends: ['cameUnder'] },
    { table, change: true, second: 'away and back, then click', sends: ['cameUnder'] },
    // What a refused click said goes once a click sends something, also a cancel, which says nothing of its own.
    { table, change: true, refusedFirst: true, second: 'away and back, then click', sends: ['cameUnder'] },
    // The second click of a double-click, whose first closed or cancelled the aimed row: it sends nothing, and
    // the status line still tells what the first did.
    ...DRIFTS.map((by) => ({ table, change: true, second: 'double-click', by, sends: [], keepsFirstSays: true })),
    { table, change: false, second: 'double-click', by: [1, 1], sends: ['aimed'] },
  ]),
  { table: 'positions', change: false, second: 'move, then click', by: [3, 2], sends: ['aimed'] },
  { table: 'positions', change: true, second: 'Enter on the focused button', sends: ['cameUnder'] },
  { table: 'orders', change: true, second: 'Space on the focused button', sends: ['cameUnder'] },
  { table: 'orders', change: true, refusedFirst: true, second: 'Space on the focused button', sends: ['cameUnder'] },
];

function caseName(c) {
  const rows = (c.change ? 'a row moved under the pointer' : c.redrawn ? 'the list redrawn as it was' : 'nothing moved') +
    (c.engineMove ? ' and the engine sent a move in place' : '') + (c.refusedFirst ? ', a click refused' : '');
  const how = c.by ? `${c.second} (${c.by.join(', ')} px)` : c.second;
  return `${c.table}: ${rows}, ${how}: sends ${c.sends.length ? c.sends.join() : 'nothing'}`;
}

// Opens the page with the table's rows, connected, with the pointer's trusted moves noted in the page.
async function openWith(table) {
  const p = await env.open({ answers: { [table.command]: { value: 'ok' } } });
  await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
  await p.page.evaluate(() => document.addEventListener('mousemove', (e) => {
    if (e.isTrusted) window.__lastMove = { clientX: e.clientX, clientY: e.clientY, screenX: e.screenX, screenY: e.screenY };
  }));
  await push(p, table.before);
  return p;
}

// Pressed and released where the pointer rests, as a person clicks: no move of its own. `count` is the
// press's place in a run of clicks (2: the second click of a double-click).
async function clickInPlace(p, count = 1) {
  await p.page.mouse.down({ clickCount: count });
  await p.page.mouse.up({ clickCount: count });
  await p.settled();
}

// The first cell of the row under the page point, or null.
function rowUnder(p, { x, y }) {
  return p.page.evaluate(([px, py]) => {
    const row = document.elementFromPoint(px, py).closest('tr');
    return row ? row.cells[0].textContent : null;
  }, [x, y]);
}

async function boxOf(p, selector, index = 0) {
  const box = await p.page.locator(selector).nth(index).boundingBox();
  assert.ok(box, `${selector} is shown`);
  return box;
}

const centre = (box) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });

for (const c of CASES) {
  test(caseName(c), async () => {
    const table = TABLES[c.table];
    const p = await openWith(table);
    const spot = centre(await boxOf(p, table.button));
    await p.page.mouse.move(spot.x, spot.y);
    await clickInPlace(p);
    assert.deepEqual((await p.calls(table.command)).map(table.argOf), [table.aimed], 'the first click acts');
    const firstSaid = await p.text('#ob-status');
    assert.equal(firstSaid, table.firstSays);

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
      }, [spot.x, spot.y]);
    }
    assert.equal(await rowUnder(p, spot), table.shown[c.change ? 'cameUnder' : 'aimed'], 'the row under the pointer');
    const under = p.page.locator(table.button).first();
    if (c.refusedFirst) {
      await clickInPlace(p);
      assert.match(await p.text('#ob-status'), NOTHING_SENT);
    }
    if (c.second === 'still click') {
      await clickInPlace(p);
    } else if (c.second === 'move, then click' || c.second === 'double-click') {
      await p.page.mouse.move(spot.x + c.by[0], spot.y + c.by[1]);
      assert.equal(await rowUnder(p, { x: spot.x + c.by[0], y: spot.y + c.by[1] }), table.shown[c.change ? 'cameUnder' : 'aimed'],
        'the move stays on the row');
      await clickInPlace(p, c.second === 'double-click' ? 2 : 1);
    } else if (c.second === 'away and back, then click') {
      await p.page.mouse.move(spot.x, spot.y - 60);
      await p.page.mouse.move(spot.x, spot.y);
      await clickInPlace(p);
    } else {
      await under.focus();
      await p.press(c.second.startsWith('Enter') ? 'Enter' : 'Space');
      await p.settled();
    }
    assert.deepEqual((await p.calls(table.command)).map(table.argOf), [table.aimed, ...c.sends.map((s) => table[s])]);
    const said = await p.text('#ob-status');
    if (c.nothingSent) assert.match(said, NOTHING_SENT);
    else if (c.keepsFirstSays) assert.equal(said, firstSaid, 'the status line still tells what the first click did');
    else assert.doesNotMatch(said, NOTHING_SENT);
    await p.close();
  });
}

// Two rows that stay where they are, their Close buttons edge to edge: a move of a pixel or two from AAPL's onto
// TSLA's is the pointer's own, and aims at TSLA; the second click of a double-click that drifts so does not.
for (const second of ['click', 'double-click']) {
  test(`positions: the pointer moved a pixel or two from AAPL's Close onto TSLA's, then a ${second}: ` +
    (second === 'click' ? 'closes TSLA' : 'the double-click closes AAPL only'), async () => {
    const table = TABLES.positions;
    const p = await openWith(table);
    // The last whole pixel down AAPL's Close and the first on TSLA's, as hit testing places them.
    const aapl = centre(await boxOf(p, table.button, 0));
    const [lastOfAapl, firstOfTsla] = await p.page.evaluate(({ x, y }) => {
      const on = (py) => document.elementFromPoint(x, py).closest('.btn-close')?.closest('tr').cells[0].textContent;
      let last = Math.round(y);
      while (on(last + 1) === 'AAPL') last++;
      let first = last + 1;
      while (on(first) !== 'TSLA' && first < last + 10) first++;
      return [{ x, y: last }, { x, y: first }];
    }, aapl);
    assert.ok(firstOfTsla.y - lastOfAapl.y <= 2, `the buttons are edge to edge: ${lastOfAapl.y}, ${firstOfTsla.y}`);

    await p.page.mouse.move(lastOfAapl.x, lastOfAapl.y);
    await clickInPlace(p);
    await p.page.mouse.move(firstOfTsla.x, firstOfTsla.y);
    await clickInPlace(p, second === 'click' ? 1 : 2);
    const closed = (await p.calls(table.command)).map(table.argOf);
    assert.deepEqual(closed, second === 'click' ? ['AAPL', 'TSLA'] : ['AAPL']);
    assert.equal(await p.text('#ob-status'), second === 'click' ? 'Close order sent: TSLA' : 'Close order sent: AAPL');
    await p.close();
  });
}

// The pointer rests where the list is empty; rows arrive under it. A hand's small move makes no aim of that.
test('positions: rows that arrive under a pointer resting on the empty list take no click after a 1 px move; away and back, they do', async () => {
  const table = TABLES.positions;
  const p = await openWith(table);
  const spot = centre(await boxOf(p, table.button));
  await push(p, { positions: [] });
  assert.ok(await p.visible('#positions-empty'));
  await p.page.mouse.move(spot.x, spot.y);
  await push(p, table.before);
  assert.equal(await rowUnder(p, spot), 'AAPL');

  await p.page.mouse.move(spot.x + 1, spot.y);
  await clickInPlace(p);
  assert.deepEqual(await p.calls(table.command), []);
  assert.match(await p.text('#ob-status'), NOTHING_SENT);

  await p.page.mouse.move(spot.x, spot.y + 80);
  await p.page.mouse.move(spot.x, spot.y);
  await clickInPlace(p);
  assert.deepEqual((await p.calls(table.command)).map(table.argOf), ['AAPL']);
  await p.close();
});
