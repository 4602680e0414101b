// End-to-end harness: starts tallomir-e2e-host (the real native side behind the test transport, with the
// fake peers in its process), opens the real page from it in headless Chromium, and talks to the host's
// control channel (one JSON line per request on its standard input and output) to script and inspect the
// fakes and read orders.db back.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

// playwright-core comes from the page tests' node_modules (NODE_PATH, or the tree's own copy).
function loadPlaywright() {
  try {
    return require('playwright-core');
  } catch {
    return require(path.resolve(__dirname, '../../../frontend/tests/node_modules/playwright-core'));
  }
}
const { chromium } = loadPlaywright();

const HOST = process.env.TALLOMIR_E2E_HOST;
const WAIT_MS = 20000; // generous: a busy machine may take seconds for a TLS connect and a first paint

class Host {
  constructor(child, ready, settings) {
    this.child = child;
    this.pageUrl = ready.page_url;
    this.baseUrl = ready.base_url;
    this.gateway = ready.gateway;
    this.settings = settings;
    this.stderr = [];
    this.nextId = 1;
    this.pending = new Map();
  }

  // Runs one control op; rejects with the host's error text.
  control(op, args = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, op, args }) + '\n');
    });
  }

  onLine(line) {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    const waiter = this.pending.get(message.id);
    if (!waiter) return;
    this.pending.delete(message.id);
    if (message.ok) waiter.resolve(message.result);
    else waiter.reject(new Error(message.error));
  }

  // The orders.db rows (every column), in id order.
  dbRows() {
    return this.control('db.rows');
  }

  // Ends the host as the window's close would and fails the test unless it ended cleanly: exit status 0,
  // no signal, and no crash or sanitizer report on its standard error (shutdown included).
  async close() {
    let killed = false;
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.stdin.end();
    }
    const timer = setTimeout(() => {
      killed = true;
      this.child.kill('SIGKILL');
    }, HOST_EXIT_MS);
    const { code, signal } = await this.ended;
    clearTimeout(timer);
    fs.rmSync(this.settings, { recursive: true, force: true });
    const tail = `host stderr:\n${this.stderr.slice(-40).join('\n')}`;
    assert.ok(!killed, `the host did not exit within ${HOST_EXIT_MS} ms of its input closing; ${tail}`);
    assert.equal(signal, null, `the host ended with ${signal}; ${tail}`);
    assert.equal(code, 0, `the host exited with status ${code}; ${tail}`);
    const reports = this.stderr.filter((line) => CRASH_LINE.test(line));
    assert.deepEqual(reports, [], `the host reported a fault; ${tail}`);
  }
}

// What sanitizers, the C++ runtime and glibc write when the process is at fault.
const CRASH_LINE = /^==\d+==ERROR|^SUMMARY: \w+Sanitizer|^WARNING: ThreadSanitizer|runtime error: |^terminate called|^\*\*\* .* \*\*\*: terminated/;
const HOST_EXIT_MS = 10000;

// Starts a host. `args` are its command-line switches (see host_options.cpp).
async function startHost(args = []) {
  if (!HOST) throw new Error('TALLOMIR_E2E_HOST is not set (run the tests through ctest)');
  const settings = fs.mkdtempSync(path.join(os.tmpdir(), 'tallomir-e2e-'));
  const child = spawn(HOST, ['--settings', settings, ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
  const stderr = [];
  readline.createInterface({ input: child.stderr }).on('line', (line) => stderr.push(line));
  child.stdin.on('error', () => {}); // a host that died is reported by close(), not by a broken pipe
  // 'close' comes after the process ended and its output was read to the end.
  const ended = new Promise((resolve) => child.once('close', (code, signal) => resolve({ code, signal })));
  const lines = readline.createInterface({ input: child.stdout });
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('host did not start: ' + stderr.join('\n'))), 60000);
    child.once('exit', (code) => reject(new Error(`host exited with ${code}: ${stderr.join('\n')}`)));
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line));
    });
  });
  const host = new Host(child, ready, settings);
  host.stderr = stderr;
  host.ended = ended;
  lines.on('line', (line) => host.onLine(line));
  return host;
}

function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', '--disable-sync'],
  });
}

class App {
  constructor(context, page, host) {
    this.context = context;
    this.page = page;
    this.host = host;
    this.pageErrors = [];
    this.consoleErrors = [];
    page.on('pageerror', (e) => this.pageErrors.push(e.message));
    page.on('console', (m) => {
      if (m.type() === 'error') this.consoleErrors.push(m.text());
    });
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }

  // Waits until the element's text equals `expected` (a string) or matches it (a RegExp).
  async waitText(selector, expected, timeout = WAIT_MS) {
    const locator = this.page.locator(selector);
    const deadline = Date.now() + timeout;
    let last;
    for (;;) {
      last = await locator.textContent().catch(() => null);
      if (typeof expected === 'string' ? last === expected : expected.test(last || '')) return last;
      if (Date.now() > deadline) {
        throw new Error(`${selector}: expected ${expected}, still ${JSON.stringify(last)}\n` +
          `host stderr:\n${this.host.stderr.slice(-30).join('\n')}`);
      }
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  // The cells' texts of every row of a table body.
  rows(bodySelector) {
    return this.page.locator(`${bodySelector} tr`).evaluateAll((trs) =>
      trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)));
  }

  // Waits until `predicate(rows)` holds for the table body; gives the rows.
  async waitRows(bodySelector, predicate, what, timeout = WAIT_MS) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const rows = await this.rows(bodySelector);
      if (predicate(rows)) return rows;
      if (Date.now() > deadline) {
        throw new Error(`${bodySelector}: timed out waiting for ${what}; rows ${JSON.stringify(rows)}\n` +
          `host stderr:\n${this.host.stderr.slice(-30).join('\n')}`);
      }
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  press(key) {
    return this.page.keyboard.press(key);
  }

  // Presses c and waits for the connected status (the broker's display name).
  async connect(label) {
    await this.press('c');
    await this.waitText('#status-text', label);
  }

  // After a disconnect or a lost connection: presses c until it takes (the page takes it only once its
  // disconnect has finished, which it shows a moment before) and waits for the connected status.
  async reconnect(label) {
    const deadline = Date.now() + WAIT_MS;
    while ((await this.text('#status-text')).startsWith('Disconnected')) {
      assert.ok(Date.now() < deadline, 'c taken after the disconnect');
      await this.press('c');
      await new Promise((r) => setTimeout(r, 200));
    }
    await this.waitText('#status-text', label);
  }

  // Types a symbol into the order bar and looks it up (Enter), then takes the focus away so that the
  // hotkeys reach the page's key router.
  async chooseSymbol(symbol, expectedName) {
    await this.page.fill('#ob-symbol', symbol);
    await this.page.press('#ob-symbol', 'Enter');
    if (expectedName) await this.waitText('#ob-symbol-name', expectedName);
    await this.page.locator('#ob-symbol').blur();
  }

  async close() {
    await this.context.close();
    assert.deepEqual(this.pageErrors, [], 'no uncaught page errors');
  }
}

// Opens the real page from the host and waits for its start-up (the hotkey overview), then dismisses
// the overview with a key press as a trader would. The overview goes by itself 4 s after it shows, and
// on a busy machine the page's load can end after that: its filled key list says it was shown.
async function openApp(browser, host) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 680 } });
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  const app = new App(context, page, host);
  await page.goto(host.pageUrl);
  await page.waitForFunction(() => document.getElementById('splash-app-keys').childElementCount > 0);
  if (await page.locator('#hotkey-splash:not(.hidden):not(.fade-out)').count() > 0) {
    await page.waitForTimeout(80); // the overview takes keys 50 ms after it shows
    await page.keyboard.press('Shift');
  }
  await page.locator('#hotkey-splash.hidden').waitFor({ state: 'attached' });
  return app;
}

// One browser per test file; each test starts its own host and page and closes them.
function setUpSuite(t) {
  const env = { apps: [], hosts: [] };
  t.before(async () => {
    env.browser = await launchBrowser();
  });
  t.after(async () => {
    await env.browser.close();
  });
  // Closes every page and host started so far (each test's end does it too).
  // Every one is closed even when one fails; the first failure is reported.
  env.closeAll = async () => {
    const failures = [];
    for (const app of env.apps.splice(0)) await app.close().catch((e) => failures.push(e));
    for (const host of env.hosts.splice(0)) await host.close().catch((e) => failures.push(e));
    if (failures.length > 0) throw failures[0];
  };
  t.afterEach(() => env.closeAll());
  // A host with `args` and the page opened from it.
  env.start = async (args = []) => {
    const host = await startHost(args);
    env.hosts.push(host);
    const app = await openApp(env.browser, host);
    env.apps.push(app);
    return { host, app };
  };
  return env;
}

// The orders.db rows once `predicate(rows)` holds (or as they are after 5 s).
async function waitDbRows(host, predicate) {
  const deadline = Date.now() + 5000;
  for (;;) {
    const rows = await host.dbRows();
    if (predicate(rows) || Date.now() > deadline) return rows;
    await new Promise((r) => setTimeout(r, 50));
  }
}

// One DXtrade stream envelope for dx.send.
const envelope = (type, accountId, body) => ({ type, accountId, body });

module.exports = { setUpSuite, startHost, launchBrowser, openApp, envelope, waitDbRows, WAIT_MS };
