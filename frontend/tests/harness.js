// Test harness for the page: serves the three page files from 127.0.0.1 with the program's content
// security policy, runs Debian's Chromium headless, and replaces the native side with a shim of
// window.__TALLOMIR__ that records every invoke, answers from per-test tables and emits events.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');

const PAGE_DIR = path.resolve(__dirname, '..');
const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline';";
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };
const PAGE_FILES = new Set(['index.html', 'main.js', 'styles.css']);

// extraPages: { '/name.html': 'html text' } for pages a test makes up (e.g. with an inline script).
function startServer(extraPages = {}) {
  const server = http.createServer((req, res) => {
    const urlPath = new URL(req.url, 'http://127.0.0.1').pathname;
    const name = urlPath === '/' ? 'index.html' : urlPath.slice(1);
    let body = null;
    if (Object.hasOwn(extraPages, urlPath)) body = extraPages[urlPath];
    else if (PAGE_FILES.has(name)) body = fs.readFileSync(path.join(PAGE_DIR, name));
    if (body === null) {
      res.writeHead(404, { 'Content-Security-Policy': CSP });
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(name)] || 'application/octet-stream',
      'Content-Security-Policy': CSP,
      'Cache-Control': 'no-store',
    });
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--headless',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
    ],
  });
}

// The program's own page API (the one the window and the end-to-end host use), installed before the shim.
const PAGE_API = fs.readFileSync(path.resolve(__dirname, '../../gui/src/shell/page_api/page_api.js'), 'utf8');
const PAGE_API_SCRIPT = `(() => {\n${PAGE_API}\nObject.defineProperty(window, '__installTallomirPageApi', { value: installTallomirPageApi });
Object.defineProperty(window, '__tallomirRejectionOf', { value: rejectionOf });\n})();`;

// Runs in the page before main.js. An answer is { value }, { error } (rejects with that text),
// { error, outcome: 'unknown' } (rejects as the shell's transports do for an order whose outcome is not known),
// { defer: true } (settled later by the test) or { seq: [answers...] } (one per call, the last repeats).
// With `untaken: true` the call's promise carries `taken`, as the window's transport gives it, settled when
// the test says the shell has taken the call (`take`); without, it carries none.
function installShim(tables) {
  const DEFAULTS = {
    get_hotkeys: { value: [] },
    get_config: {
      value: {
        broker_type: 'dxtrade', base_url: '', username: '', password: '', gateway_address: '',
        client_id: null, account_id: '', allow_live: false, theme: null,
      },
    },
    get_state: { value: { connected: false, account: null, state: null } },
  };
  const answers = Object.assign({}, DEFAULTS, tables);
  const calls = [];
  const pending = [];
  const untaken = [];
  let listRevision = 0; // of the list the shim last sent as the shell does
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  function answerFor(command) {
    const spec = answers[command];
    if (spec && Array.isArray(spec.seq)) return spec.seq.length > 1 ? spec.seq.shift() : spec.seq[0];
    return spec || { value: null };
  }

  function settleWith(answer, resolve, reject) {
    if (Object.hasOwn(answer, 'error')) reject(window.__tallomirRejectionOf(answer));
    else resolve(copy(answer.value === undefined ? null : answer.value));
  }

  const shim = {
    calls,
    cspViolations: [],
    setAnswer(command, answer) { answers[command] = answer; },
    emit(event, payload) {
      deliver(event, JSON.stringify(payload === undefined ? null : payload), 'whole', '', '', '');
    },
    // As the shell delivers a state: its order list sent apart and only when it changed (`list` given), the
    // list kept since then put into every payload as the very same object. A list is the next revision,
    // or `revision` when given (as the shell sends a list again after a lost delivery).
    emitKept(event, payload, list, revision) {
      const apart = copy(payload);
      apart.state.orders = null;
      if (revision !== undefined) listRevision = revision;
      else if (list !== undefined) listRevision += 1;
      const form = list === undefined ? 'kept' : 'sent';
      deliver(event, JSON.stringify(apart), form, list === undefined ? '' : JSON.stringify(list), 'state.orders', String(listRevision));
    },
    pendingCount(command) { return pending.filter((p) => p.command === command).length; },
    // The shell takes the oldest call of `command` it has not taken yet.
    take(command) {
      const index = untaken.findIndex((u) => u.command === command);
      if (index < 0) throw new Error(`no untaken call of ${command}`);
      untaken.splice(index, 1)[0].resolve(null);
    },
    // Settles the oldest deferred call of `command`.
    settle(command, answer) {
      const index = pending.findIndex((p) => p.command === command);
      if (index < 0) throw new Error(`no deferred call of ${command}`);
      const [p] = pending.splice(index, 1);
      settleWith(answer, p.resolve, p.reject);
    },
  };

  window.__shim = shim;
  document.addEventListener('securitypolicyviolation', (e) => {
    shim.cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  const deliver = window.__installTallomirPageApi((command, args) => {
    if (command === '__tallomir_listen__') return Promise.resolve(null);
    calls.push({ command, args: copy(args) });
    const answer = answerFor(command);
    const promise = new Promise((resolve, reject) => {
      if (answer.defer) pending.push({ command, resolve, reject });
      else settleWith(answer, resolve, reject);
    });
    if (answer.untaken) promise.taken = new Promise((resolve) => untaken.push({ command, resolve }));
    return promise;
  });
}

class PageUnderTest {
  constructor(context, page, consoleLines) {
    this.context = context;
    this.page = page;
    this.consoleLines = consoleLines;
    this.pageErrors = [];
    this.requests = [];
    page.on('pageerror', (e) => this.pageErrors.push(e.message));
  }

  async calls(command) {
    const all = await this.page.evaluate(() => window.__shim.calls);
    return command ? all.filter((c) => c.command === command) : all;
  }

  async commands() {
    return (await this.calls()).map((c) => c.command);
  }

  // Calls made after the page's start-up, for asserting what an action sent.
  async callsSince(mark, command) {
    const all = (await this.calls()).slice(mark);
    return command ? all.filter((c) => c.command === command) : all;
  }

  async mark() {
    return (await this.calls()).length;
  }

  // A "state-update" is drawn in the page's next animation frame; the fake clock is run up to it.
  async emit(event, payload = null) {
    await this.page.evaluate(([e, p]) => window.__shim.emit(e, p), [event, payload]);
    if (event === 'state-update') await this.frame();
  }

  // A "state-update" as the shell sends it: the order list `list`, or without it the list sent last, as
  // the very same object again; the list's revision is the next one unless `revision` is given.
  async emitKept(payload, list, revision) {
    await this.page.evaluate(
      ([p, l, r]) => window.__shim.emitKept('state-update', p, l === null ? undefined : l, r === null ? undefined : r),
      [payload, list === undefined ? null : list, revision === undefined ? null : revision],
    );
    await this.frame();
  }

  // Runs the fake clock over one animation frame (16 ms), so that what is waiting for it is drawn.
  frame() {
    return this.tick(16);
  }

  answer(command, answer) {
    return this.page.evaluate(([c, a]) => window.__shim.setAnswer(c, a), [command, answer]);
  }

  settle(command, answer) {
    return this.page.evaluate(([c, a]) => window.__shim.settle(c, a), [command, answer]);
  }

  take(command) {
    return this.page.evaluate((c) => window.__shim.take(c), command);
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }

  value(selector) {
    return this.page.locator(selector).inputValue();
  }

  async hasClass(selector, cls) {
    return this.page.locator(selector).evaluate((el, c) => el.classList.contains(c), cls);
  }

  // True when the element's text is drawn in the theme's error colour (--negative).
  inErrorColour(selector) {
    return this.inColourOf(selector, '--negative');
  }

  // Whether the element is drawn in the colour of the theme's `variable`, e.g. '--unknown'.
  inColourOf(selector, variable) {
    return this.page.locator(selector).evaluate((el, v) => {
      const probe = document.body.appendChild(document.createElement('span'));
      probe.style.color = `var(${v})`;
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return getComputedStyle(el).color === colour;
    }, variable);
  }

  async visible(selector) {
    return this.page.locator(selector).isVisible();
  }

  // Advances the page's fake clock (timers run in order) and lets promise chains settle.
  async tick(ms) {
    await this.page.clock.runFor(ms);
    await this.settled();
  }

  // Waits until every answered promise chain has run: a few round trips through the page's task queue.
  async settled() {
    for (let i = 0; i < 3; i++) await this.page.evaluate(() => Promise.resolve());
  }

  async waitFor(fn, arg, what = 'condition', timeout = WAIT_MS) {
    const deadline = Date.now() + timeout;
    for (;;) {
      if (await this.page.evaluate(fn, arg)) return;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 10));
    }
  }

  press(key) {
    return this.page.keyboard.press(key);
  }

  // A key press with chosen fields (e.g. repeat: true), dispatched where the focus is.
  dispatchKey(init) {
    return this.page.evaluate((i) => {
      const target = document.activeElement || document.body;
      target.dispatchEvent(new KeyboardEvent('keydown', Object.assign({ bubbles: true, cancelable: true }, i)));
    }, init);
  }

  async close() {
    const violations = await this.page.evaluate(() => window.__shim.cspViolations).catch(() => []);
    const cspConsole = this.consoleLines.filter((l) => /Content Security Policy/i.test(l));
    await this.context.close();
    assert.deepEqual(violations, [], 'no content security policy violations');
    assert.deepEqual(cspConsole, [], 'no content security policy console messages');
    assert.deepEqual(this.pageErrors, [], 'no uncaught page errors');
  }
}

const STARTUP_MS = 60000;
// How long an action (click, fill, a locator's read) or a wait may take: only a bound for a busy machine,
// where Chromium alone can take seconds to answer; what is asserted does not depend on it.
const WAIT_MS = 30000;

// Opens the page against the shim. With `dismissSplash` (default) the start-up overview is run
// out on the fake clock, so that keys act at once. Start-up is taken as reached with its call `startedAt`
// (get_state, its last step, unless a test holds an earlier one back).
async function openPage(browser, server, { answers = {}, dismissSplash = true, viewport, path: pagePath = '/index.html', startedAt = 'get_state' } = {}) {
  const context = await browser.newContext({ viewport: viewport || { width: 1100, height: 680 } });
  context.setDefaultTimeout(WAIT_MS);
  const consoleLines = [];
  const page = await context.newPage();
  page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
  await context.addInitScript({ content: PAGE_API_SCRIPT });
  await context.addInitScript(installShim, answers);
  // A paused fake clock: page timers run only when a test advances it. The clock runs from its install
  // until the pause, so the pause lies a minute ahead: a loaded machine may take seconds to get there.
  await page.clock.install({ time: new Date('2026-01-05T15:00:00Z') });
  await page.clock.pauseAt(new Date('2026-01-05T15:01:00Z'));
  const put = new PageUnderTest(context, page, consoleLines);
  page.on('request', (r) => put.requests.push(new URL(r.url()).pathname));
  // Loading is waited for generously: on a busy machine it alone can take seconds.
  await page.goto(server.url + pagePath, { timeout: STARTUP_MS });
  if (pagePath === '/index.html') {
    await put.waitFor((command) => window.__shim.calls.some((c) => c.command === command), startedAt, 'start-up', STARTUP_MS);
    await put.settled();
    if (dismissSplash) await put.tick(4400);
  }
  return put;
}

// One server and one browser per test file; a fresh context per test.
function setUpSuite(t, extraPages) {
  const env = {};
  t.before(async () => {
    env.server = await startServer(extraPages);
    env.browser = await launchBrowser();
  });
  t.after(async () => {
    await env.browser.close();
    await env.server.close();
  });
  env.open = (options) => openPage(env.browser, env.server, options);
  return env;
}

// ---- state fixtures ---------------------------------------------------------------------------

function account(id, fields = {}) {
  return Object.assign({ id, accountCode: null, paperMoney: null, cashType: null, tradeAssetTypes: null, currency: null }, fields);
}

function appState(fields = {}) {
  return Object.assign(
    {
      current_account: null, accounts: [], metrics: null, positions: [], orders: [],
      instruments: [], prices: {}, connected: true, status: 'Connected',
    },
    fields,
  );
}

function order(fields) {
  return Object.assign(
    {
      account: 'A1', orderId: null, orderCode: null, version: null, clientOrderId: null, actionCode: null,
      legCount: 1, type: 'LIMIT', instrument: 'AAPL', status: 'WORKING', finalStatus: false, side: 'BUY',
      tif: 'DAY', legs: null, issueTime: null, transactionTime: null, orderChainId: null, quantity: 100,
      limitPrice: null, averagePrice: null, filledQuantity: null, remainingQuantity: null, timeInForce: null,
    },
    fields,
  );
}

function leg(positionEffect) {
  return [{ instrument: null, positionEffect, price: null, legRatio: 1, quantity: null, filledQuantity: null, remainingQuantity: null, averagePrice: null }];
}

function binding(key, action, quantity = null, price_offset = null) {
  return { key, action, quantity, price_offset };
}

module.exports = { CSP, setUpSuite, startServer, launchBrowser, openPage, account, appState, order, leg, binding };
