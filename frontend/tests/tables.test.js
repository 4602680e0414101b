// Metrics, positions, the session order history and its realised profit and loss.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { setUpSuite, account, appState, order, leg } = require('./harness');

const env = setUpSuite(test);

const acc = account('A1', { paperMoney: true });
const other = account('A2', { paperMoney: true });

async function connectedPage(answers = {}) {
  const p = await env.open({ answers });
  await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
  return p;
}

function push(p, fields) {
  return p.emit('state-update', { state: appState(Object.assign({ current_account: acc, accounts: [acc, other] }, fields)) });
}

const rowsOf = (p, body) => p.page.locator(`#${body} tr`).evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));

// A filled, final order with a position effect: the stuff realised profit is made of.
function fill(id, time, side, effect, qty, price, extra = {}) {
  return order(Object.assign({
    orderChainId: id, transactionTime: time, side, legs: leg(effect), status: 'FILLED',
    quantity: qty, filledQuantity: qty, averagePrice: price, type: 'LIMIT',
  }, extra));
}

test('metrics: two decimals, signed colours, "0.00" for a missing Day RPL, "--" without metrics', async () => {
  const p = await connectedPage();
  await push(p, { metrics: { equity: 25000.456, stockBuyingPower: 100000, openPl: -42.5, initialMargin: null } });
  assert.deepEqual(
    await Promise.all(['m-equity', 'm-bp', 'm-openpl', 'm-dayrpl', 'm-margin'].map((id) => p.text('#' + id))),
    ['25000.46', '100000.00', '-42.50', '0.00', '--'],
  );
  assert.equal(await p.page.getAttribute('#m-openpl', 'class'), 'metric-value negative');
  assert.equal(await p.page.getAttribute('#m-dayrpl', 'class'), 'metric-value positive');
  await push(p, { metrics: null });
  assert.equal(await p.text('#m-equity'), '--');
  assert.equal(await p.text('#m-openpl'), '--');
  assert.equal(await p.page.getAttribute('#m-openpl', 'class'), 'metric-value');
  await p.close();
});

test('positions: rows, quantities, fallbacks, Close only for a non-zero quantity', async () => {
  const p = await connectedPage();
  await push(p, {
    positions: [
      { symbol: 'AAPL', quantity: 100, cost: 15000, costBasis: 150.123 },
      { symbol: 'TSLA', quantity: -100, cost: null, costBasis: 200 },
      { symbol: null, positionKey: { instrumentId: '9', positionCode: 'P-9' }, quantity: 0 },
      { positionKey: null },
    ],
  });
  assert.equal(await p.text('#pos-count'), '4');
  assert.equal(await p.visible('#positions-empty'), false);
  assert.deepEqual(await rowsOf(p, 'positions-body'), [
    ['AAPL', '100.0', '15000.00', '150.12', 'Close'],
    ['TSLA', '-100.0', '--', '200.00', 'Close'],
    ['P-9', '0.0', '--', '--', ''],
    ['?', '0.0', '--', '--', ''],
  ]);
  assert.equal(await p.page.getAttribute('#positions-body tr:nth-child(2) td:nth-child(2)', 'class'), 'num negative');
  assert.equal(await p.page.getAttribute('#positions-body tr:nth-child(1) td:nth-child(2)', 'class'), 'num positive');

  await push(p, { positions: [] });
  assert.equal(await p.text('#pos-count'), '0');
  assert.equal(await p.visible('#positions-empty'), true);
  assert.deepEqual(await rowsOf(p, 'positions-body'), []);
  await p.close();
});

test('Close button: long closes from the ask, short from the bid, offset 0.05; errors and the in-flight guard', async () => {
  const p = await connectedPage({ close_symbol_position: { defer: true } });
  await push(p, {
    positions: [{ symbol: 'AAPL', quantity: 100 }, { symbol: 'TSLA', quantity: -10 }],
    prices: { AAPL: { symbol: 'AAPL', bid: 10, ask: 10.2, last: 10.1 }, TSLA: { symbol: 'TSLA', bid: 200, ask: 201, last: 200.5 } },
  });
  const closeButton = (i) => p.page.locator('#positions-body .btn-close').nth(i);
  await closeButton(0).click();
  await closeButton(0).click(); // ignored: the first close of AAPL is still on its way
  await p.settled();
  assert.equal(await p.text('#ob-status'), '', 'nothing shown before the answer');
  await p.settle('close_symbol_position', { value: 'ok' });
  await p.settled();
  assert.equal(await p.text('#ob-status'), 'Close order sent: AAPL');

  await closeButton(1).click();
  await p.settled();
  await p.settle('close_symbol_position', { error: 'Position for TSLA has zero quantity' });
  await p.settled();
  assert.equal(await p.text('#ob-status'), 'Close error: Position for TSLA has zero quantity');
  assert.deepEqual((await p.calls('close_symbol_position')).map((c) => c.args), [
    { symbol: 'AAPL', fraction: 1, price: 10.15 },
    { symbol: 'TSLA', fraction: 1, price: 200.05 },
  ]);
  await p.close();
});

test('orders: merged by key, replaced in place, newest first, empty time last', async () => {
  const p = await connectedPage();
  await push(p, {
    orders: [
      order({ orderChainId: 'c1', instrument: 'AAPL', transactionTime: '2026-01-05T10:00:00Z', status: 'WORKING', limitPrice: 10 }),
      order({ orderChainId: null, orderId: 'o2', instrument: 'MSFT', issueTime: '2026-01-05T11:00:00Z', side: 'SELL' }),
      order({ orderChainId: null, orderId: null, instrument: 'GHOST' }),
      order({ orderChainId: 'c3', instrument: 'NOTIME' }),
      order({ orderChainId: 'c1', instrument: 'AAPL', transactionTime: '2026-01-05T10:00:00Z', status: 'WORKING', limitPrice: 10.5 }),
    ],
  });
  await push(p, { orders: [order({ orderChainId: 'c4', instrument: 'IBM', transactionTime: '2026-01-05T12:00:00Z', quantity: -30 })] });
  assert.equal(await p.text('#ord-count'), '4');
  const rows = (await rowsOf(p, 'orders-body')).map((r) => [r[0], r[1], r[3], r[4]]);
  assert.deepEqual(rows, [
    ['IBM', 'BUY', '30.0', '--'],
    ['MSFT', 'SELL', '100.0', '--'],
    ['AAPL', 'BUY', '100.0', '10.50'],
    ['NOTIME', 'BUY', '100.0', '--'],
  ]);
  assert.equal(await p.page.getAttribute('#orders-body tr:nth-child(2) td:nth-child(2)', 'class'), 'sell');

  // A later state with the order filled replaces its data; the row keeps its order.
  await push(p, { orders: [order({ orderChainId: 'c1', instrument: 'AAPL', transactionTime: '2026-01-05T10:00:00Z', status: 'FILLED', averagePrice: 10.4 })] });
  const aapl = p.page.locator('#orders-body tr:nth-child(3)');
  assert.deepEqual(await aapl.evaluate((r) => [r.cells[5].textContent, r.cells[7].textContent, r.className, r.cells[9].textContent]), ['10.40', 'FILLED', 'final', '']);
  await p.close();
});

// Order times are whole seconds: of two orders sent within one, the one sent last is on top, whether the two
// came in one list or one after the other, so that the top Cancel is the order just sent.
test('orders: of two orders in one second the one the page saw last is on top; new data keeps its place', async () => {
  const p = await connectedPage();
  const at = (id, instrument, extra = {}) =>
    order(Object.assign({ orderChainId: id, instrument, transactionTime: '2026-01-05T14:30:07Z', status: 'WORKING' }, extra));
  await push(p, { orders: [order({ orderChainId: 'early', instrument: 'IBM', transactionTime: '2026-01-05T14:30:06Z' })] });
  await push(p, { orders: [at('first', 'AAPL')] });
  await push(p, { orders: [at('second', 'MSFT')] });
  const symbols = async () => (await rowsOf(p, 'orders-body')).map((r) => r[0]);
  assert.deepEqual(await symbols(), ['MSFT', 'AAPL', 'IBM']);
  await push(p, { orders: [at('first', 'AAPL', { status: 'CANCELED' }), at('third', 'TSLA'), at('fourth', 'AMD')] });
  assert.deepEqual(await symbols(), ['AMD', 'TSLA', 'MSFT', 'AAPL', 'IBM']);
  await p.close();
});

test('orders: time cell, Cancel only for a working order with a chain id, cancel errors', async () => {
  const p = await connectedPage({ cancel_order: { seq: [{ value: 'ok' }, { error: 'No account ID available' }] } });
  await push(p, {
    orders: [
      order({ orderChainId: 'w1', transactionTime: '2026-01-05T14:30:00Z', status: 'WORKING' }),
      order({ orderId: 'noChain', transactionTime: '2026-01-05T14:20:00Z', status: 'WORKING' }),
      order({ orderChainId: 'f1', transactionTime: 'not a date', status: 'CANCELED' }),
    ],
  });
  // Compared as text, "not a date" sorts above the ISO times.
  const [bad, working, noChain] = await rowsOf(p, 'orders-body');
  const expectedTime = await p.page.evaluate(() => new Date('2026-01-05T14:30:00Z').toLocaleTimeString());
  assert.deepEqual([bad[8], bad[9]], ['--', ''], 'not a date; final, no Cancel');
  assert.deepEqual([working[8], working[9]], [expectedTime, 'Cancel']);
  assert.equal(noChain[9], '', 'no chain id, no Cancel');

  const cancel = p.page.locator('#orders-body .btn-cancel');
  assert.equal(await cancel.count(), 1);
  await cancel.click();
  await p.settled();
  assert.equal(await p.text('#ob-status'), '');
  await cancel.click();
  await p.settled();
  assert.equal(await p.text('#ob-status'), 'Cancel error: No account ID available');
  assert.deepEqual((await p.calls('cancel_order')).map((c) => c.args), [{ orderChainId: 'w1' }, { orderChainId: 'w1' }]);
  await p.close();
});

test('session history: survives "connection-status" false, cleared by Disconnect and by an account switch', async () => {
  const p = await connectedPage();
  const o = order({ orderChainId: 'c1', transactionTime: '2026-01-05T10:00:00Z' });
  await push(p, { orders: [o] });
  await p.emit('connection-status', { connected: false, account: null, status: 'Disconnected' });
  await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
  await push(p, { orders: [] });
  assert.equal(await p.text('#ord-count'), '1', 'kept across the lost connection');

  await p.page.selectOption('#account-select', 'A2');
  await p.settled();
  await push(p, { orders: [] });
  assert.equal(await p.text('#ord-count'), '0', 'cleared by the switch');
  assert.equal(await p.visible('#orders-empty'), true);

  await push(p, { orders: [o] });
  await p.press('d');
  await p.settled();
  await p.emit('connection-status', { connected: false, account: null, status: 'Disconnected' });
  await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
  await push(p, { orders: [] });
  assert.equal(await p.text('#ord-count'), '0', 'cleared by Disconnect');
  await p.close();
});

test('after an account switch the old account\'s orders do not come back with the switch\'s first state', async () => {
  const p = await connectedPage();
  const working = order({ orderChainId: 'w1', transactionTime: '2026-01-05T10:00:00Z', status: 'WORKING' });
  await push(p, { orders: [working] });
  await p.page.selectOption('#account-select', 'A2');
  await p.settled();
  // The switch answers before the broker confirms it: its state still names A1 with A1's orders.
  await push(p, { orders: [working] });
  // The broker's confirmation: A2 is current, with orders of its own.
  const mine = order({ orderChainId: 'm1', transactionTime: '2026-01-05T11:00:00Z', status: 'WORKING' });
  await p.emit('state-update', { state: appState({ current_account: other, accounts: [acc, other], orders: [mine] }) });
  const rows = await rowsOf(p, 'orders-body');
  assert.equal(rows.length, 1, 'only the new account\'s order');
  assert.equal(await p.text('#ord-count'), '1');
  await p.close();
});

// Each case: the orders of one state, and the P&L cell of each order by chain id.
const pnlCases = [
  {
    name: 'open then close a long',
    orders: [fill('o1', '2026-01-05T10:00:00Z', 'BUY', 'OPENING', 100, 10), fill('c1', '2026-01-05T11:00:00Z', 'SELL', 'CLOSING', 100, 10.5)],
    pnl: { o1: '--', c1: '+50.00' },
  },
  {
    name: 'cover a short',
    orders: [fill('o1', '2026-01-05T10:00:00Z', 'SELL', 'OPENING', 50, 10), fill('c1', '2026-01-05T11:00:00Z', 'BUY', 'CLOSING', 50, 9)],
    pnl: { o1: '--', c1: '+50.00' },
  },
  {
    name: 'first in, first out over two lots; the rest of the second lot is left for the next close',
    orders: [
      fill('o1', '2026-01-05T10:00:00Z', 'BUY', 'OPENING', 100, 10),
      fill('o2', '2026-01-05T10:30:00Z', 'BUY', 'OPENING', 100, 11),
      fill('c1', '2026-01-05T11:00:00Z', 'SELL', 'CLOSING', 150, 12),
      fill('c2', '2026-01-05T12:00:00Z', 'SELL', 'CLOSING', 50, 10),
    ],
    pnl: { o1: '--', o2: '--', c1: '+250.00', c2: '-50.00' },
  },
  {
    name: 'a loss, and a close larger than the lots keeps what it matched',
    orders: [fill('o1', '2026-01-05T10:00:00Z', 'BUY', 'OPENING', 10, 20), fill('c1', '2026-01-05T11:00:00Z', 'SELL', 'CLOSING', 30, 19)],
    pnl: { c1: '-10.00' },
  },
  {
    name: 'a closing order that is not final shows nothing and consumes no lot',
    orders: [
      fill('o1', '2026-01-05T10:00:00Z', 'BUY', 'OPENING', 100, 10),
      fill('c1', '2026-01-05T11:00:00Z', 'SELL', 'CLOSING', 100, 12, { status: 'WORKING' }),
      fill('c2', '2026-01-05T12:00:00Z', 'SELL', 'CLOSING', 100, 11),
    ],
    pnl: { c1: '--', c2: '+100.00' },
  },
  {
    name: 'a cancelled opening order with 30 of 100 filled adds a lot of 30',
    orders: [
      fill('o1', '2026-01-05T10:00:00Z', 'BUY', 'OPENING', 100, 10, { status: 'CANCELLED', filledQuantity: 30 }),
      fill('c1', '2026-01-05T11:00:00Z', 'SELL', 'CLOSING', 50, 11),
    ],
    pnl: { c1: '+30.00' },
  },
  {
    name: 'no lot for the instrument, and a closing order before its lot',
    orders: [
      fill('c0', '2026-01-05T09:00:00Z', 'SELL', 'CLOSING', 100, 12, { instrument: 'MSFT' }),
      fill('c1', '2026-01-05T09:30:00Z', 'SELL', 'CLOSING', 100, 12),
      fill('o1', '2026-01-05T10:00:00Z', 'BUY', 'OPENING', 100, 10),
    ],
    pnl: { c0: '--', c1: '--' },
  },
  {
    name: 'a closing order only consumes lots of the opposite side',
    orders: [
      fill('s1', '2026-01-05T09:00:00Z', 'SELL', 'OPENING', 100, 20),
      fill('b1', '2026-01-05T10:00:00Z', 'BUY', 'OPENING', 100, 10),
      fill('c1', '2026-01-05T11:00:00Z', 'SELL', 'CLOSING', 100, 12),
      fill('c2', '2026-01-05T12:00:00Z', 'BUY', 'CLOSING', 100, 18),
    ],
    pnl: { c1: '+200.00', c2: '+200.00' },
  },
];

test('realised profit and loss, first in, first out', async () => {
  const p = await connectedPage();
  for (const c of pnlCases) {
    await p.press('d'); // Disconnect clears the history between cases
    await p.settled();
    await push(p, { orders: c.orders });
    const shown = await p.page.locator('#orders-body tr').evaluateAll((rows) => rows.map((r) => [r.cells[6].textContent, r.cells[6].className]));
    // Rows are newest first; map them back to the chain ids by time.
    const ids = [...c.orders].sort((a, b) => b.transactionTime.localeCompare(a.transactionTime)).map((o) => o.orderChainId);
    const byId = Object.fromEntries(ids.map((id, i) => [id, shown[i]]));
    for (const [id, text] of Object.entries(c.pnl)) {
      assert.equal(byId[id][0], text, `${c.name}: ${id}`);
      if (text !== '--') assert.equal(byId[id][1], `num pnl ${text.startsWith('+') ? 'positive' : 'negative'}`);
    }
  }
  await p.close();
});

test('an order sent again with only a leg changed is taken: its profit follows the new leg', async () => {
  const p = await connectedPage();
  const opened = fill('o1', '2026-01-05T10:00:00Z', 'BUY', 'OPENING', 100, 10);
  const pnlOf = async () => (await rowsOf(p, 'orders-body')).map((r) => r[6]);
  await push(p, { orders: [opened, fill('x1', '2026-01-05T11:00:00Z', 'SELL', 'OPENING', 100, 12)] });
  assert.deepEqual(await pnlOf(), ['--', '--']);
  await push(p, { orders: [opened, fill('x1', '2026-01-05T11:00:00Z', 'SELL', 'CLOSING', 100, 12)] });
  assert.deepEqual(await pnlOf(), ['+200.00', '--']);
  await p.close();
});

test('orders: a refused order shows the broker\'s reason under its status, whole on hover, as literal text; a notice is not shown as a refusal', async () => {
  const p = await connectedPage();
  const reported = (status, notice) => order({ orderChainId: null, orderId: '7', instrument: 'AAPL', transactionTime: '2026-01-05T10:00:00Z',
    status, notice });
  const refused = (reason) => Object.assign(reported('REJECTED'), { rejectReason: reason });
  const statusCell = p.page.locator('#orders-body tr td:nth-child(8)');
  // The note's colour is told as whether it is the error colour.
  const shown = () => statusCell.evaluate((td) => {
    const note = td.querySelector('.cell-note');
    const probe = document.createElement('span');
    probe.style.color = 'var(--negative)';
    document.body.appendChild(probe);
    const errorColour = getComputedStyle(probe).color;
    probe.remove();
    return [td.firstChild.nodeValue, note?.textContent ?? null, td.getAttribute('title'), td.parentElement.className,
      note ? getComputedStyle(note).color === errorColour : null];
  });

  // Working first (no word), then a notice about the order the broker kept, which it keeps when it fills,
  // then refused, then the reason changes, then a report without one.
  const notice = 'Order TIF was set to DAY based on order preset.';
  const cases = [
    [reported('WORKING'), ['WORKING', null, null, '', null]],
    [reported('WORKING', notice), ['WORKING', notice, notice, '', false]],
    [reported('FILLED', notice), ['FILLED', notice, notice, 'final', false]],
    [refused('Order rejected - Reason: <b>no margin</b>'), ['REJECTED', 'Order rejected - Reason: <b>no margin</b>', 'Order rejected - Reason: <b>no margin</b>', 'final', true]],
    [refused('Read-Only mode'), ['REJECTED', 'Read-Only mode', 'Read-Only mode', 'final', true]],
    [refused(undefined), ['REJECTED', null, null, 'final', null]],
  ];
  for (const [o, expected] of cases) {
    await push(p, { orders: [o] });
    assert.deepEqual(await shown(), expected, JSON.stringify([o.status, o.rejectReason, o.notice]));
  }
  assert.equal(await p.page.locator('#orders-body b').count(), 0);
  assert.equal(await p.text('#ord-count'), '1');
  await p.close();
});

test('mark-up in order fields shows as literal text', async () => {
  const p = await connectedPage();
  await push(p, { orders: [order({ orderChainId: '<b>c</b>', instrument: '<img src=x>', status: '<i>x</i>', type: '<u>L</u>' })] });
  const [row] = await rowsOf(p, 'orders-body');
  assert.deepEqual([row[0], row[2], row[7]], ['<img src=x>', '<u>L</u>', '<i>x</i>']);
  assert.equal(await p.page.locator('#orders-body img, #orders-body b, #orders-body i, #orders-body u').count(), 0);
  await p.close();
});

// A history built up over several states, each changing what a trader sees: new orders, fills that
// change the profit, orders turning final, a time that moves an order, positions coming, going and
// reaching 0, repeated keys.
const t = (h, m) => `2026-01-05T${h}:${m}:00Z`;
const incrementalStates = [
  {
    orders: [
      fill('o1', t(10, '00'), 'BUY', 'OPENING', 100, 10),
      order({ orderChainId: 'w1', instrument: 'MSFT', transactionTime: t(11, '00'), limitPrice: 300 }),
    ],
    positions: [{ symbol: 'AAPL', quantity: 100, cost: 1000 }, { symbol: 'MSFT', quantity: 5 }],
  },
  {
    orders: [
      fill('c1', t(12, '00'), 'SELL', 'CLOSING', 100, 10.5, { status: 'WORKING' }),
      order({ orderChainId: 'w1', instrument: 'MSFT', transactionTime: t(11, '00'), limitPrice: 301.5 }),
      order({ orderChainId: null, orderId: 'n1', instrument: 'IBM' }),
      order({ orderChainId: null, orderId: 'r1', instrument: 'NVDA', transactionTime: t(12, 30), status: 'WORKING' }),
    ],
    positions: [{ symbol: 'AAPL', quantity: 100, cost: 1000 }, { symbol: 'TSLA', quantity: -5, costBasis: 200 }],
  },
  {
    orders: [
      fill('c1', t(12, '00'), 'SELL', 'CLOSING', 100, 10.5),
      order({ orderChainId: 'w1', instrument: 'MSFT', transactionTime: t(11, '00'), status: 'CANCELED' }),
      order({ orderChainId: null, orderId: 'n1', instrument: 'IBM', transactionTime: t(13, '00') }),
      order({ orderChainId: null, orderId: 'r1', instrument: 'NVDA', transactionTime: t(12, 30), status: 'REJECTED', rejectReason: 'no margin' }),
    ],
    positions: [{ symbol: 'AAPL', quantity: 0 }, { symbol: 'TSLA', quantity: -5, costBasis: 200 }],
  },
  {
    orders: [
      fill('o2', t('09', '00'), 'BUY', 'OPENING', 50, 9), // an earlier lot: the close now matches it first
      order({ orderChainId: 'w2', instrument: 'AMD', transactionTime: t(11, '00'), side: 'SELL' }),
      order({ orderChainId: 'w2', instrument: 'AMD', transactionTime: t(11, '00'), side: 'SELL', limitPrice: 99 }),
    ],
    positions: [
      { symbol: 'TSLA', quantity: -4, costBasis: 200 },
      { symbol: 'AAPL', quantity: 10 },
      { symbol: 'AAPL', quantity: 20 },
      { symbol: null, positionKey: { positionCode: 'P-1' }, quantity: 1 },
    ],
  },
];

// The same history as one state: every order once, in the order it first came, with its latest data.
function wholeHistory(states) {
  const byKey = new Map();
  for (const s of states) for (const o of s.orders) byKey.set(o.orderChainId || o.orderId, o);
  return { orders: [...byKey.values()], positions: states.at(-1).positions };
}

const drawn = (p) => p.page.evaluate(() => ['positions-body', 'orders-body', 'pos-count', 'ord-count']
  .map((id) => document.getElementById(id).outerHTML)
  .concat(['positions-empty', 'orders-empty'].map((id) => document.getElementById(id).className)));

test('updating the tables state by state draws exactly what one drawing of the whole state draws', async () => {
  const step = await connectedPage();
  const whole = await connectedPage();
  for (let i = 0; i < incrementalStates.length; i++) {
    await push(step, incrementalStates[i]);
    await push(whole, wholeHistory(incrementalStates.slice(0, i + 1)));
    // The whole page starts from nothing each time: "connection-status" false empties its tables.
    await whole.emit('connection-status', { connected: false, account: null, status: 'Disconnected' });
    await whole.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
    await push(whole, wholeHistory(incrementalStates.slice(0, i + 1)));
    assert.deepEqual(await drawn(step), await drawn(whole), `after state ${i + 1}`);
  }
  const pnl = (await rowsOf(step, 'orders-body')).map((r) => r[6]);
  assert.ok(pnl.includes('+100.00'), 'the close matched the earlier lot first: 50 x 1.50 + 50 x 0.50');
  await step.close();
  await whole.close();
});

test('a state that changes nothing in a table leaves the table untouched; rows keep their elements', async () => {
  const p = await connectedPage();
  const state = incrementalStates[1];
  await push(p, state);
  const before = await p.page.evaluate(() => {
    window.__rows = [...document.querySelectorAll('#orders-body tr, #positions-body tr, #main-area button')];
    window.__mutations = 0;
    const observer = new MutationObserver((records) => { window.__mutations += records.length; });
    for (const id of ['orders-body', 'positions-body']) {
      observer.observe(document.getElementById(id), { subtree: true, childList: true, characterData: true, attributes: true });
    }
    return window.__rows.length;
  });
  await push(p, Object.assign({}, state, { metrics: { equity: 1 } }));
  assert.equal(await p.page.evaluate(() => window.__mutations), 0, 'nothing written to the tables');

  // A change to one order rewrites that order's cells, in the same elements.
  await push(p, { orders: [order({ orderChainId: 'w1', instrument: 'MSFT', transactionTime: t(11, '00'), limitPrice: 302 })], positions: state.positions });
  assert.ok(await p.page.evaluate(() => window.__mutations) > 0);
  const same = await p.page.evaluate(() => window.__rows.every((el) => el.isConnected));
  assert.equal(same, true, `all ${before} rows and buttons are the same elements`);
  await p.close();
});

// A state as the shell sends it: the order list apart and only when it changed (`list`), else the list kept
// since then, as the very same object.
function pushKept(p, fields, list, revision) {
  return p.emitKept({ state: appState(Object.assign({ current_account: acc, accounts: [acc, other] }, fields)) }, list, revision);
}

test('states holding the very order list of the one before draw what fresh copies draw, also once the history was emptied', async () => {
  const kept = await connectedPage();
  const fresh = await connectedPage();
  const { orders, positions } = wholeHistory(incrementalStates);
  const steps = [
    // [what happens first, on both pages; the list sent apart (undefined: the one kept)]
    ['the list comes', async () => {}, orders],
    ['a state with the same list', async () => {}, undefined],
    ['another account chosen, its switch not yet confirmed', (p) => p.page.selectOption('#account-select', 'A2'), undefined],
    ['Disconnect, and connected again', async (p) => {
      await p.press('d');
      await p.settled();
      await p.emit('connection-status', { connected: false, account: null, status: 'Disconnected' });
      await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
    }, undefined],
  ];
  let n = 0;
  for (const [what, first, list] of steps) {
    for (const p of [kept, fresh]) {
      await first(p);
      await p.settled();
    }
    n += 1;
    await pushKept(kept, { positions, metrics: { equity: n } }, list);
    await push(fresh, { orders, positions, metrics: { equity: n } });
    assert.deepEqual(await drawn(kept), await drawn(fresh), what);
    assert.equal(await kept.text('#ord-count'), String(orders.length), what);
  }
  await kept.close();
  await fresh.close();
});

test('the revision of the order list decides whether the page takes it: a new one is drawn, the one kept is not taken again', async () => {
  const p = await connectedPage();
  const list = (status) => [order({ orderChainId: 'w1', instrument: 'MSFT', transactionTime: t(11, '00'), status })];
  const statusCell = () => p.page.locator('#orders-body tr').first().textContent();
  // [what, the list sent apart (undefined: the one kept), its revision, a status shown after]
  const steps = [
    ['the first list', list('WORKING'), 5, 'WORKING'],
    ['the same revision sent again after a lost delivery', list('CANCELLED'), 5, 'WORKING'],
    ['the list kept', undefined, 5, 'WORKING'],
    ['a new revision of a list alike in size and keys', list('CANCELLED'), 6, 'CANCELLED'],
  ];
  for (const [what, sent, revision, shown] of steps) {
    await pushKept(p, {}, sent, revision);
    assert.match(await statusCell(), new RegExp(shown), what);
    assert.equal(await p.text('#ord-count'), '1', what);
  }
  await p.close();
});

test('a quote or metrics state writes only what it changed: the quote line or the metrics cells', async () => {
  const p = await env.open({ answers: { search_symbol: { value: { symbol: 'AAPL', description: 'Apple Inc.', borrow_status: 'ETB' } } } });
  await p.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
  const instruments = [{ symbol: 'AAPL', additionalFields: { VELOCITY_EASY_TO_BORROW: 'true' } }];
  const state = (quote, metrics) => ({
    orders: incrementalStates[1].orders, positions: incrementalStates[1].positions, instruments,
    prices: { AAPL: Object.assign({ symbol: 'AAPL' }, quote) }, metrics,
  });
  const quote = { bid: 10, ask: 10.02, last: 10.01 };
  const metrics = { equity: 1000, stockBuyingPower: 4000, openPl: 5, dayClosedPl: -1 };
  await push(p, state(quote, metrics));
  await p.page.fill('#ob-symbol', 'AAPL');
  await p.press('Enter');
  await p.settled();
  await p.page.locator('#ob-symbol').blur();
  await push(p, state(quote, metrics));
  assert.equal(await p.text('#ob-borrow'), 'ETB');
  await p.page.evaluate(() => {
    window.__written = new Set();
    new MutationObserver((records) => {
      for (const r of records) {
        const el = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
        window.__written.add(el.closest('[id]').id);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  const cases = [
    // [what changed, state, the elements written]
    ['nothing', state(quote, metrics), []],
    ['the quote', state({ bid: 10.01, ask: 10.03, last: 10.02 }, metrics), ['ob-quote']],
    ['equity and open P&L', state({ bid: 10.01, ask: 10.03, last: 10.02 }, { ...metrics, equity: 1001, openPl: -5 }), ['m-equity', 'm-openpl']],
  ];
  for (const [what, changed, written] of cases) {
    await p.page.evaluate(() => window.__written.clear());
    await push(p, changed);
    assert.deepEqual(await p.page.evaluate(() => [...window.__written].sort()), written, what);
  }
  assert.equal(await p.text('#m-openpl'), '-5.00');
  assert.equal(await p.text('#ob-quote'), '10.01 / 10.03Last: 10.02');
  await p.close();
});

test('Cancel and Close pressed for ~100 ms while states stream at 10/s go through exactly once each', async () => {
  const p = await connectedPage();
  const working = (i, n) => order({ orderChainId: `w${i}`, instrument: `S${i}`, transactionTime: t(10, `0${i}`), limitPrice: 10 + n / 100 });
  const streamed = (n) => ({
    orders: [0, 1, 2, 3, 4].map((i) => working(i, n)),
    positions: [0, 1, 2, 3, 4].map((i) => ({ symbol: `P${i}`, quantity: 10 + i, cost: 1000 + n })),
    metrics: { equity: 1000 + n },
  });
  let n = 0;
  await push(p, streamed(n));
  const buttons = [];
  for (let i = 0; i < 5; i++) buttons.push(p.page.locator('#orders-body .btn-cancel').nth(i), p.page.locator('#positions-body .btn-close').nth(i));
  for (const button of buttons) {
    await button.scrollIntoViewIfNeeded(); // as a click does: the order bar leaves the tables a few rows only
    const box = await button.boundingBox();
    await p.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await p.page.mouse.down();
    // Two states arrive while the button is held, 100 ms apart on the page's clock.
    await push(p, streamed(++n));
    await p.tick(34);
    await push(p, streamed(++n));
    await p.tick(34);
    await p.page.mouse.up();
    await p.settled();
  }
  assert.deepEqual((await p.calls('cancel_order')).map((c) => c.args.orderChainId).sort(), ['w0', 'w1', 'w2', 'w3', 'w4']);
  assert.deepEqual((await p.calls('close_symbol_position')).map((c) => c.args.symbol).sort(), ['P0', 'P1', 'P2', 'P3', 'P4']);
  await p.close();
});

// What the orders section shows at a scroll position: the scroll height and, every 5 px down the view
// under the header, the row there (symbol and status) or what else is there.
function ordersSeenAt(p, scrollTop) {
  return p.page.evaluate((scrollTop) => {
    const view = document.getElementById('orders-section');
    view.scrollTop = scrollTop;
    view.dispatchEvent(new Event('scroll')); // what the browser sends, now instead of in its next frame
    const box = view.getBoundingClientRect();
    const below = view.querySelector('th').getBoundingClientRect().bottom; // the sticky header
    const seen = [];
    for (let y = Math.ceil(below) + 1; y < box.bottom - 1; y += 5) {
      const el = document.elementFromPoint(box.left + 30, y);
      const row = el && el.closest('tr');
      seen.push(row && row.cells.length > 7 ? `${row.cells[0].textContent} ${row.cells[7].textContent}` : el && el.tagName);
    }
    return { scrollTop: view.scrollTop, scrollHeight: view.scrollHeight, seen };
  }, scrollTop);
}

// 400 orders, S0 the oldest: every seventh refused, with its reason on a second line; runs of filled ones.
function longOrderList() {
  const orders = [];
  for (let i = 0; i < 400; i++) {
    const refused = i % 7 === 3;
    const filled = !refused && i % 20 >= 12 && i % 20 <= 17;
    orders.push(order({
      orderChainId: `c${i}`, instrument: `S${i}`, transactionTime: t(10 + Math.floor(i / 60), String(i % 60).padStart(2, '0')),
      status: refused ? 'REJECTED' : filled ? 'FILLED' : 'WORKING', rejectReason: refused ? 'Not enough buying power' : undefined,
    }));
  }
  return orders;
}

test('a long order list renders only the rows near the view, and scrolls exactly like one with every row rendered', async () => {
  const orders = longOrderList();
  const lazy = await connectedPage();
  const full = await connectedPage();
  await push(lazy, { orders });
  await push(full, { orders });
  // The reference: a copy of the section with every row rendered and no spacers, which nothing refits. The
  // table renders every row itself while its view is taller than the list; the copy gets the view's height back.
  await full.page.evaluate(() => {
    const section = document.getElementById('orders-section');
    const style = section.style.cssText;
    section.style.cssText = 'flex: none; height: 100000px';
    section.dispatchEvent(new Event('scroll')); // the table fits its rows to the view now
    const copy = section.cloneNode(true);
    copy.style.cssText = style;
    copy.querySelectorAll('#orders-body tr').forEach((row) => { row.hidden = false; });
    copy.querySelectorAll('.row-spacer').forEach((spacer) => spacer.remove());
    section.replaceWith(copy);
  });
  const unrendered = await full.page.locator('#orders-body tr').evaluateAll((rows) => rows.filter((r) => r.cells.length === 0).length);
  assert.equal(unrendered, 0, 'the reference has every row rendered');

  const rendered = await lazy.page.locator('#orders-body tr:not([hidden])').count();
  assert.ok(rendered > 0 && rendered < 100, `${rendered} of 400 rows rendered`);
  assert.equal(await lazy.page.locator('#orders-body tr').count(), 400, 'every order keeps its row');
  const withCells = await lazy.page.locator('#orders-body tr').evaluateAll((rows) => rows.filter((r) => r.cells.length > 0).length);
  assert.equal(withCells, rendered, 'rows far from the view have no cells');

  for (const scrollTop of [0, 777, 4321, 6000, 1e6, 2500, 0]) {
    const want = await ordersSeenAt(full, scrollTop);
    const got = await ordersSeenAt(lazy, scrollTop);
    assert.deepEqual(got, want, `scrolled to ${scrollTop}`);
    assert.ok(got.seen.every((what) => /^S\d+ (WORKING|REJECTED|FILLED)/.test(what)), JSON.stringify(got.seen));
  }
  await lazy.close();
  await full.close();
});

test('Tab and Shift+Tab walk the Cancel buttons of a long order list one by one, far past the rows first rendered', async () => {
  const orders = longOrderList();
  const p = await connectedPage();
  await push(p, { orders });
  const cancellable = orders.filter((o) => o.status === 'WORKING').map((o) => o.instrument).reverse(); // newest first
  const focused = () => p.page.evaluate(() => {
    const row = document.activeElement.closest('#orders-body tr');
    return row ? row.cells[0].textContent : document.activeElement.tagName;
  });
  await p.page.locator('#orders-body .btn-cancel').first().focus();
  assert.equal(await focused(), cancellable[0]);
  for (let i = 0; i < 150; i++) await p.page.keyboard.press('Tab');
  assert.equal(await focused(), cancellable[150]);
  for (let i = 0; i < 40; i++) await p.page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), cancellable[110]);
  await p.close();
});

test('Tab and Shift+Tab reach every Cancel and Close button in order across gaps of hundreds of rows without one', async () => {
  // Rows with a button, in the order shown; every other row has none (a filled order, a flat position).
  const withButton = [0, 1, 240, 241, 700, 1199];
  const cases = [
    ['orders', '#orders-body', '#orders-section', (n, buttons) => ({
      orders: Array.from({ length: n }, (_, i) => order({
        orderChainId: `c${i}`, instrument: `S${i}`,
        // Newest first: row i is the order i seconds before the newest.
        transactionTime: new Date(Date.parse('2026-01-05T12:00:00Z') - i * 1000).toISOString(),
        status: buttons.includes(i) ? 'WORKING' : 'FILLED',
      })),
    })],
    ['positions', '#positions-body', '#positions-section', (n, buttons) => ({
      positions: Array.from({ length: n }, (_, i) => ({ symbol: `S${i}`, quantity: buttons.includes(i) ? 10 : 0, cost: 1, costBasis: 1 })),
    })],
  ];
  for (const [what, body, section, state] of cases) {
    const p = await connectedPage();
    await push(p, state(1200, withButton));
    const where = () => p.page.evaluate(([b, s]) => {
      const row = document.activeElement.closest(`${b} tr`);
      if (!row) return { symbol: document.activeElement.tagName };
      const shown = document.activeElement.getBoundingClientRect();
      const view = document.querySelector(s).getBoundingClientRect();
      // Within a pixel: the section may sit at a fraction of a pixel.
      return { symbol: row.cells[0].textContent, inView: shown.height > 0 && shown.top >= view.top - 1 && shown.bottom <= view.bottom + 1 };
    }, [body, section]);
    await p.page.locator(`${body} button`).first().focus();
    const walk = [];
    walk.push(await where());
    for (let i = 1; i < withButton.length; i++) {
      await p.page.keyboard.press('Tab');
      walk.push(await where());
    }
    assert.deepEqual(walk, withButton.map((i) => ({ symbol: `S${i}`, inView: true })), `${what}: Tab`);
    const back = [];
    for (let i = withButton.length - 2; i >= 0; i--) {
      await p.page.keyboard.press('Shift+Tab');
      back.push(await where());
    }
    assert.deepEqual(back, withButton.slice(0, -1).reverse().map((i) => ({ symbol: `S${i}`, inView: true })), `${what}: Shift+Tab`);
    const rendered = await p.page.locator(`${body} tr:not([hidden])`).count();
    assert.ok(rendered < 200, `${what}: the rows between stay unrendered (${rendered} rendered)`);
    await p.close();
  }
});

test('Tab into a table reaches its first button and Shift+Tab its last, wherever the table is scrolled', async () => {
  const many = 1200;
  const p = await connectedPage();
  // Positions with a Close on their first and last rows only; one working order below them.
  await push(p, {
    positions: Array.from({ length: many }, (_, i) => ({ symbol: `P${i}`, quantity: i === 0 || i === many - 1 ? 10 : 0, cost: 1, costBasis: 1 })),
    orders: Array.from({ length: many }, (_, i) => order({
      orderChainId: `c${i}`, instrument: `S${i}`, transactionTime: new Date(Date.parse('2026-01-05T12:00:00Z') - i * 1000).toISOString(),
      status: i === 0 || i === many - 1 ? 'WORKING' : 'FILLED',
    })),
  });
  const focused = () => p.page.evaluate(() => {
    const row = document.activeElement.closest('tr');
    return row ? row.cells[0].textContent : document.activeElement.id;
  });
  const scroll = (section, where) => p.page.evaluate(([s, w]) => {
    const view = document.getElementById(s);
    view.scrollTop = w === 'top' ? 0 : view.scrollHeight;
    view.dispatchEvent(new Event('scroll'));
  }, [section, where]);

  // Forwards from SEND into the positions, scrolled to their end; from their last Close into the orders, scrolled to theirs.
  await scroll('positions-section', 'end');
  await scroll('orders-section', 'end');
  await p.page.locator('#ob-send').focus();
  const walk = [];
  for (let i = 0; i < 4; i++) {
    await p.page.keyboard.press('Tab');
    walk.push(await focused());
  }
  assert.deepEqual(walk, ['P0', `P${many - 1}`, 'S0', `S${many - 1}`]);

  // Backwards from the orders' first Cancel into the positions, scrolled to their top.
  await scroll('positions-section', 'top');
  await scroll('orders-section', 'top');
  await p.page.locator('#orders-body .btn-cancel').first().focus();
  assert.equal(await focused(), 'S0');
  await p.page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), `P${many - 1}`);

  // After that Shift+Tab, a button taken with the pointer keeps the focus, though the table's last one is elsewhere.
  await scroll('positions-section', 'top');
  await p.page.locator('#ob-symbol').focus();
  const firstClose = p.page.locator('#positions-body .btn-close').first();
  await firstClose.dispatchEvent('pointerdown');
  await firstClose.focus();
  assert.equal(await focused(), 'P0');
  await p.close();
});
