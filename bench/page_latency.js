// Page latency benchmark (not a test): the real page in headless Chromium against the real native side
// (tallomir-e2e-host) and the fake DXtrade back end, on an account holding 1,000 orders of full shape
// (every field, legs), timed over a few hundred repetitions.
//
//   hotkey -> order at the fake: from the key press (the keydown event's own time stamp, taken when the
//                                 browser received the input, before any page code) to the order request
//                                 (/api/orders/single, after its pre-check) arriving at the fake back end
//   stream update -> painted:    from the fake putting an ACCOUNT_METRICS message on the stream to the end
//                                 of the first frame painted with the metrics bar showing it (a task posted
//                                 from that frame's animation callback runs after the frame is painted)
//
// Both ends read the wall clock (the page as performance.timeOrigin + a page time), so the figures
// include the clock's granularity (about 0.1 ms in the page). Prints the median and the 99th percentile.
//
//   TALLOMIR_E2E_HOST=build/gui/tests/e2e/tallomir-e2e-host node bench/page_latency.js [repetitions] [orders]
'use strict';

const path = require('node:path');
const { startHost, launchBrowser, openApp, envelope } = require(path.resolve(__dirname, '../gui/tests/e2e/e2e_harness'));

const REPETITIONS = Number(process.argv[2] || 300);
const ORDER_COUNT = Number(process.argv[3] || 1000);
const ACCOUNT = 'default:1001';

function percentile(sorted, p) {
  const index = Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1);
  return sorted[Math.max(0, index)];
}

function report(name, samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const ms = (v) => v.toFixed(2).padStart(8);
  console.log(`${name.padEnd(32)} n=${String(sorted.length).padStart(4)}  median ${ms(percentile(sorted, 50))} ms` +
    `  p99 ${ms(percentile(sorted, 99))} ms  (min ${sorted[0].toFixed(2)}, max ${sorted.at(-1).toFixed(2)})`);
}

// An order as the back end's ORDERS message carries it, with every field the client reads, and a leg.
function fullOrder(i) {
  const id = 900000 + i;
  const created = 1765800000000 + i * 1000;
  const filled = i % 3 === 0;
  const symbol = ['AAPL', 'MSFT', 'TSLA', 'AMD', 'IBM'][i % 5];
  return {
    account: ACCOUNT, orderId: id, orderCode: `OC-${id}`, version: 3, clientOrderId: `bench-${id}`,
    actionCode: 'NEW', legCount: 1, type: 'LIMIT', instrument: symbol, instruments: { [symbol]: { id: 3438 + (i % 5) } },
    status: filled ? 'COMPLETED' : 'WORKING', finalStatus: filled, side: i % 2 ? 'SELL' : 'BUY', tif: 'GTC',
    timeInForce: 'GTC', orderChainId: id, quantity: i % 2 ? -100 : 100, limitPrice: 100 + (i % 50) / 10,
    averagePrice: filled ? 100 + (i % 50) / 10 : null, filledQuantity: filled ? 100 : 0, remainingQuantity: filled ? 0 : 100,
    createdTime: created, modifiedTime: created + 500, lastFillTime: filled ? created + 700 : null,
    legs: [{
      instrument: symbol, positionEffect: i % 4 < 2 ? 'OPENING' : 'CLOSING', price: 100 + (i % 50) / 10, legRatio: 1,
      quantity: 100, filledQuantity: filled ? 100 : 0, remainingQuantity: filled ? 0 : 100,
      averagePrice: filled ? 100 + (i % 50) / 10 : null,
    }],
  };
}

async function loadOrders(app, host, count) {
  if (count === 0) return;
  const before = Number(await app.page.locator('#ord-count').textContent()); // the sample account's own
  const orders = Array.from({ length: count }, (_, i) => fullOrder(i));
  for (let i = 0; i < orders.length; i += 250) {
    await host.control('dx.send', { messages: [envelope('ORDERS', ACCOUNT, orders.slice(i, i + 250))] });
  }
  await app.waitText('#ord-count', String(before + count), 60000);
}

// The page notes the wall-clock time of every key press of the hotkey's key (not of its Shift): the
// keydown event's time stamp, which the browser sets when the input arrives, before the page's queue.
function noteKeydowns(app) {
  return app.page.evaluate(() => {
    window.__keydowns = [];
    document.addEventListener('keydown', (event) => {
      if (event.key === '!') window.__keydowns.push(performance.timeOrigin + event.timeStamp);
    }, true);
  });
}

// Watches every frame: a task posted from a frame's animation callback runs once that frame is painted,
// and notes when a painted frame first shows the expected text in the metrics bar.
function watchPaints(app) {
  return app.page.evaluate(() => {
    window.__painted = null;
    window.__expect = null;
    const cell = document.getElementById('m-equity');
    const frame = () => {
      setTimeout(() => {
        if (window.__expect !== null && cell.textContent === window.__expect) {
          window.__painted(performance.timeOrigin + performance.now());
          window.__expect = null;
        }
      }, 0);
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

// Presses the limit-buy hotkey `count` times; `already` orders were recorded at the fake before.
async function hotkeyToOrder(app, host, already, count) {
  const samples = [];
  for (let i = already + 1; i <= already + count; i++) {
    const arrived = host.control('dx.wait_requests', { path: '/api/orders/single', count: i, timeout_ms: 5000 });
    await app.press('Shift+!');
    const { requests, at_us: atUs } = await arrived;
    if (requests.length < i) throw new Error(`order ${i} did not arrive`);
    const pressedMs = await app.page.evaluate((n) => window.__keydowns[n - 1], i);
    samples.push(atUs / 1000 - pressedMs);
  }
  return samples;
}

async function streamToRedraw(app, host, count) {
  const samples = [];
  for (let i = 1; i <= count; i++) {
    const equity = 100000 + i;
    const painted = app.page.evaluate((text) => new Promise((resolve) => {
      window.__painted = resolve;
      window.__expect = text;
    }), `${equity}.00`);
    const { at_us: sentUs } = await host.control('dx.send', { messages: [
      envelope('ACCOUNT_METRICS', ACCOUNT, { allMetrics: { equity, stockBuyingPower: 320000, openPl: 1, dayClosedPl: 0 } }),
    ] });
    samples.push((await painted) - sentUs / 1000);
  }
  return samples;
}

async function main() {
  const host = await startHost(['--quote-ms', '0']);
  const browser = await launchBrowser();
  try {
    const app = await openApp(browser, host);
    await app.connect('dxTrade');
    await host.control('dx.send', { messages: [envelope('QUOTE', null, [
      { symbol: 'AAPL', bid: 187.49, ask: 187.51, markPrice: 187.5, date: 1765700000000 }])] });
    await app.chooseSymbol('AAPL', 'Apple Inc.');
    await app.waitText('#ob-quote', /^187\.49/);
    await loadOrders(app, host, ORDER_COUNT);
    console.log(`${await app.page.locator('#ord-count').textContent()} orders on the account`);

    await noteKeydowns(app);
    await watchPaints(app);
    const warmUp = 20;
    await hotkeyToOrder(app, host, 0, warmUp);
    const orderSamples = await hotkeyToOrder(app, host, warmUp, REPETITIONS);
    report('hotkey -> order at the fake', orderSamples);
    const redrawSamples = await streamToRedraw(app, host, REPETITIONS);
    report('stream update -> painted', redrawSamples);
    await app.close();
  } finally {
    await browser.close();
    await host.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
