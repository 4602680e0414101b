// The keyboard focus on a row's Close or Cancel when that button goes (its position closed, its order ended,
// its row scrolled far away): it stays in the table at the button's place, on no button. Enter and Space press
// nothing there, Tab and Shift+Tab go to the buttons after and before that place, letters are hotkeys.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { setUpSuite, account, appState, order, binding } = require('./harness');

const env = setUpSuite(test);

const acc = account('A1', { paperMoney: true });

async function connectedPage(answers = {}) {
  const p = await env.open({ answers });
  await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
  return p;
}

function push(p, fields) {
  return p.emit('state-update', { state: appState(Object.assign({ current_account: acc, accounts: [acc] }, fields)) });
}

// Where the focus is: "<table>:<first cell>:<button>" for a row's button, else the element's id or tag.
function focus(p) {
  return p.page.evaluate(() => {
    const el = document.activeElement;
    const row = el && el.closest('tbody tr');
    return row ? `${row.closest('table').id}:${row.cells[0].textContent}:${el.textContent}` : el.id || el.tagName;
  });
}

const positions = (...list) => ({ positions: list.map(([symbol, quantity]) => ({ symbol, quantity, cost: 1, costBasis: 1 })) });
const at = (minute) => `2026-01-05T10:${String(minute).padStart(2, '0')}:00Z`;
const working = (id, minute, status = 'WORKING') => order({ orderChainId: id, instrument: id, transactionTime: at(minute), status });

// Each table with three buttons, the middle one focused, and the change that takes that button away.
const CASES = [
  {
    what: 'a closed position\'s row leaves',
    table: 'positions-table',
    start: positions(['A', 10], ['B', 20], ['C', 30]),
    gone: positions(['A', 10], ['C', 30]),
  },
  {
    what: 'a position gone flat keeps its row without a Close',
    table: 'positions-table',
    start: positions(['A', 10], ['B', 20], ['C', 30]),
    gone: positions(['A', 10], ['B', 0], ['C', 30]),
  },
  {
    // Newest first: C, B, A. B is cancelled and, with its new time, moves to the top: the place stays
    // between C and A where its Cancel was.
    what: 'an ended order\'s Cancel goes and its row moves',
    table: 'orders-table',
    start: { orders: [working('A', 1), working('B', 2), working('C', 3)] },
    gone: { orders: [working('B', 9, 'CANCELLED')] },
    above: 'C',
    below: 'A',
  },
];

for (const c of CASES) {
  const above = c.above || 'A';
  const below = c.below || 'C';
  const button = c.table === 'positions-table' ? 'Close' : 'Cancel';
  test(`${c.what}: the focus stays in the table, Enter and Space press nothing, Tab and Shift+Tab go on from its place`, async () => {
    for (const [key, to] of [['Shift+Tab', above], ['Tab', below]]) {
      const p = await connectedPage();
      await push(p, c.start);
      await p.page.locator(`#${c.table} tr:has(td:text-is("B")) button`).focus();
      assert.equal(await focus(p), `${c.table}:B:${button}`);
      await push(p, c.gone);
      assert.equal(await focus(p), c.table, 'the focus waits in the table');
      const mark = await p.mark();
      const scrolled = () => p.page.evaluate(() => [document.scrollingElement.scrollTop, ...[...document.querySelectorAll('.section')].map((s) => s.scrollTop)]);
      const scroll = await scrolled();
      await p.press('Enter');
      await p.press(' ');
      await p.settled();
      assert.deepEqual(await p.callsSince(mark), [], 'Enter and Space sent nothing');
      assert.deepEqual(await scrolled(), scroll, 'nothing scrolled');
      assert.equal(await focus(p), c.table);
      await p.press(key);
      assert.equal(await focus(p), `${c.table}:${to}:${button}`, key);
      await p.close();
    }
  });
}

test('rows that arrive and leave elsewhere while the focus waits keep its place', async () => {
  const p = await connectedPage();
  await push(p, positions(['A', 1], ['B', 2], ['C', 3], ['D', 4]));
  await p.page.locator('#positions-table tr:has(td:text-is("C")) button').focus();
  await push(p, positions(['A', 1], ['B', 2], ['D', 4])); // C closed: the place is between B and D
  await push(p, positions(['E', 5], ['A', 1], ['D', 4])); // B closed too, E opened on top
  assert.equal(await focus(p), 'positions-table');
  await p.press('Shift+Tab');
  assert.equal(await focus(p), 'positions-table:A:Close');

  await p.page.locator('#positions-table tr:has(td:text-is("A")) button').focus();
  await push(p, positions(['E', 5], ['D', 4], ['F', 6])); // A closed: between E and D; F opened below
  await p.press('Tab');
  assert.equal(await focus(p), 'positions-table:D:Close');
  await p.close();
});

test('from a place with no button after it, Tab leaves the table forwards; with none before, Shift+Tab backwards', async () => {
  for (const [key, to] of [['Tab', 'orders-table:W:Cancel'], ['Shift+Tab', 'ob-send']]) {
    const p = await connectedPage();
    await push(p, Object.assign(positions(['A', 1], ['B', 2]), { orders: [working('W', 1)] }));
    // B's row leaves (Tab has nothing after it), then A's (the table is emptied: nothing either way).
    await p.page.locator('#positions-table tr:has(td:text-is("B")) button').focus();
    await push(p, Object.assign(positions(['A', 1]), { orders: [working('W', 1)] }));
    if (key === 'Tab') {
      await p.press(key);
      assert.equal(await focus(p), to, 'Tab after the last Close');
    }
    await p.page.locator('#positions-table tr:has(td:text-is("A")) button').focus();
    await push(p, Object.assign(positions(), { orders: [working('W', 1)] }));
    assert.equal(await focus(p), 'positions-table', 'the emptied table keeps the focus');
    await p.press(key);
    assert.equal(await focus(p), to, `${key} from the emptied table`);
    await p.close();
  }
});

test('letters are hotkeys while the focus waits in a table', async () => {
  const p = await connectedPage({ get_hotkeys: { value: [binding('M', 'market_buy', 5)] } });
  await p.page.fill('#ob-symbol', 'AAPL');
  await p.page.locator('#ob-symbol').blur();
  await push(p, positions(['A', 1], ['B', 2]));
  await p.page.locator('#positions-table tr:has(td:text-is("B")) button').focus();
  await push(p, positions(['A', 1]));
  assert.equal(await focus(p), 'positions-table');
  const mark = await p.mark();
  await p.press('m');
  await p.settled();
  assert.deepEqual((await p.callsSince(mark, 'place_order')).map((c) => [c.args.symbol, c.args.side, c.args.quantity]), [['AAPL', 'BUY', 5]]);
  await p.close();
});

test('a button that goes while the focus is elsewhere takes nothing from there', async () => {
  const p = await connectedPage();
  await push(p, Object.assign(positions(['A', 1], ['B', 2]), { orders: [working('W', 1), working('V', 2)] }));
  await p.page.locator('#ob-symbol').focus();
  await push(p, Object.assign(positions(['A', 1]), { orders: [working('W', 1, 'FILLED')] }));
  assert.equal(await focus(p), 'ob-symbol');
  await p.page.locator('#orders-table tr:has(td:text-is("V")) button').focus();
  await push(p, Object.assign(positions(), { orders: [] }));
  assert.equal(await focus(p), 'orders-table:V:Cancel', 'a position that leaves takes not the order\'s focus');
  await p.close();
});

test('a focused Cancel whose order moves to the top keeps the focus', async () => {
  const p = await connectedPage();
  await push(p, { orders: [working('A', 1), working('B', 2)] });
  await p.page.locator('#orders-table tr:has(td:text-is("A")) button').focus();
  await push(p, { orders: [order({ orderChainId: 'A', instrument: 'A', transactionTime: at(5), status: 'WORKING', filledQuantity: 10 })] });
  assert.deepEqual(await p.page.locator('#orders-body tr').evaluateAll((rows) => rows.map((r) => r.cells[0].textContent)), ['A', 'B']);
  assert.equal(await focus(p), 'orders-table:A:Cancel');
  await p.close();
});

// `count` orders, O0 the newest; those numbered in `withCancel` working, the others filled (no Cancel).
const manyOrders = (count, withCancel = null) => ({
  orders: Array.from({ length: count }, (_, i) => order({
    orderChainId: `O${i}`, instrument: `O${i}`, transactionTime: new Date(Date.parse(at(59)) - i * 1000).toISOString(),
    status: withCancel === null || withCancel.includes(i) ? 'WORKING' : 'FILLED',
  })),
});

test('a focused Cancel scrolled far out of the view leaves the focus at its place, where Enter presses nothing', async () => {
  const p = await connectedPage();
  await push(p, manyOrders(400));
  await p.page.locator('#orders-table tr:has(td:text-is("O2")) button').focus();
  const scrollTop = await p.page.evaluate(() => {
    const view = document.getElementById('orders-section');
    view.scrollTop = view.scrollHeight; // the wheel, far down
    view.dispatchEvent(new Event('scroll'));
    return view.scrollTop;
  });
  assert.equal(await focus(p), 'orders-table');
  const mark = await p.mark();
  await p.press('Enter');
  await p.press(' ');
  await p.settled();
  assert.deepEqual(await p.callsSince(mark), [], 'no hidden Cancel was pressed');
  assert.equal(await p.page.evaluate(() => document.getElementById('orders-section').scrollTop), scrollTop, 'the view stays');
  await p.press('Shift+Tab');
  assert.equal(await focus(p), 'orders-table:O1:Cancel');
  await p.close();
});

test('Shift+Tab as WebKitGTK names it ("Unidentified", code Tab) crosses hidden rows and goes on from a place', async () => {
  const p = await connectedPage();
  const withCancel = [0, 1, 240, 241, 700];
  await push(p, manyOrders(1200, withCancel));
  const shiftTab = () => p.dispatchKey({ key: 'Unidentified', code: 'Tab', keyCode: 9, shiftKey: true });
  await p.page.locator('#orders-table tr:has(td:text-is("O0")) button').focus();
  for (let i = 0; i < 3; i++) await p.press('Tab');
  assert.equal(await focus(p), 'orders-table:O241:Cancel');
  await p.press('Shift+Tab');
  assert.equal(await focus(p), 'orders-table:O240:Cancel');
  await shiftTab(); // O1's row, 239 rows up, is not rendered
  assert.equal(await focus(p), 'orders-table:O1:Cancel');

  // O700 ends while focused; from its place Shift+Tab goes to O241.
  for (let i = 0; i < 3; i++) await p.press('Tab');
  assert.equal(await focus(p), 'orders-table:O700:Cancel');
  await push(p, { orders: [order({ orderChainId: 'O700', instrument: 'O700', transactionTime: new Date(Date.parse(at(59)) - 700 * 1000).toISOString(), status: 'CANCELLED' })] });
  assert.equal(await focus(p), 'orders-table');
  await shiftTab();
  assert.equal(await focus(p), 'orders-table:O241:Cancel');
  await p.close();
});
