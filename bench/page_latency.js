// Page latency benchmark (not a test): the real page in headless Chromium against the real native side
// (tallomir-e2e-host) and the fake DXtrade back end, timed over a few hundred repetitions.
//
//   hotkey -> order at the fake: from the page's keydown of a limit-buy hotkey to the order request
//                                 (/api/orders/single, after its pre-check) arriving at the fake back end
//   stream update -> redraw:      from the fake putting an ACCOUNT_METRICS message on the stream to the
//                                 page's next animation frame after the metrics bar shows it
//
// Both ends read the wall clock (the page as performance.timeOrigin + performance.now()), so the figures
// include the clock's granularity (about 0.1 ms in the page). Prints the median and the 99th percentile.
//
//   TALLOMIR_E2E_HOST=build/gui/tests/e2e/tallomir-e2e-host node bench/page_latency.js [repetitions]
'use strict';

const path = require('node:path');
const { startHost, launchBrowser, openApp, envelope } = require(path.resolve(__dirname, '../gui/tests/e2e/e2e_harness'));

const REPETITIONS = Number(process.argv[2] || 300);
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

// The page notes the wall-clock time of every keydown of the hotkey's key (not of its Shift) before the
// page's own handler runs.
function noteKeydowns(app) {
  return app.page.evaluate(() => {
    window.__keydowns = [];
    document.addEventListener('keydown', (event) => {
      if (event.key === '!') window.__keydowns.push(performance.timeOrigin + performance.now());
    }, true);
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
    const expected = `${equity}.00`;
    const drawn = app.page.evaluate((text) => new Promise((resolve) => {
      const cell = document.getElementById('m-equity');
      const done = () => requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now()));
      if (cell.textContent === text) return done();
      const observer = new MutationObserver(() => {
        if (cell.textContent !== text) return;
        observer.disconnect();
        done();
      });
      observer.observe(cell, { childList: true, characterData: true, subtree: true });
    }), expected);
    const { at_us: sentUs } = await host.control('dx.send', { messages: [
      envelope('ACCOUNT_METRICS', ACCOUNT, { allMetrics: { equity, stockBuyingPower: 320000, openPl: 1, dayClosedPl: 0 } }),
    ] });
    samples.push((await drawn) - sentUs / 1000);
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

    await noteKeydowns(app);
    const warmUp = 20;
    await hotkeyToOrder(app, host, 0, warmUp);
    const orderSamples = await hotkeyToOrder(app, host, warmUp, REPETITIONS);
    report('hotkey -> order at the fake', orderSamples);
    const redrawSamples = await streamToRedraw(app, host, REPETITIONS);
    report('stream update -> page redraw', redrawSamples);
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
