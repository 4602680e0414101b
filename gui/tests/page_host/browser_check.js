// The test transport in a real browser: headless Chromium loads the real page from tallomir-gui-page-host,
// the page API reaches the real dispatcher over the WebSocket under the page's content security policy,
// and an event emitted by the native side reaches the page.
//   node browser_check.js <tallomir-gui-page-host> <playwright-core folder>
// Exits 77 (skipped) when playwright-core is not installed.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const [hostProgram, playwrightDir] = process.argv.slice(2);
if (!fs.existsSync(playwrightDir)) {
  console.log(`skipped: ${playwrightDir} is not installed (make page-deps)`);
  process.exit(77);
}
const { chromium } = require(playwrightDir);

async function main() {
  const appdata = fs.mkdtempSync(path.join(os.tmpdir(), 'tallomir-page-host-'));
  const host = spawn(hostProgram, [], { env: { ...process.env, APPDATA: appdata }, stdio: ['pipe', 'pipe', 'inherit'] });
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking'],
  });
  try {
    const url = await new Promise((resolve, reject) => {
      host.on('exit', (code) => reject(new Error(`page host ended with ${code}`)));
      host.stdout.on('data', (data) => {
        const match = /listening on (\S+)/.exec(String(data));
        if (match) resolve(match[1]);
      });
    });
    const context = await browser.newContext();
    const page = await context.newPage();
    const violations = [];
    page.on('console', (message) => {
      if (/Content Security Policy/.test(message.text())) violations.push(message.text());
    });
    await page.goto(url);
    await page.waitForFunction(() => typeof window.__TALLOMIR__ === 'object');
    assert.equal(await page.textContent('#connect-btn'), 'Connect');

    const answers = await page.evaluate(async () => {
      const api = window.__TALLOMIR__;
      const out = {};
      out.state = await api.invoke('get_state');
      try { await api.invoke('connect'); } catch (e) { out.connect = e; }
      try { await api.invoke('place_order', { symbol: 'A' }); } catch (e) { out.badArgs = e; }
      try { await api.invoke('Connect'); } catch (e) { out.unknown = e; }
      return out;
    });
    assert.deepEqual(answers.state, { connected: false, account: null, state: null });
    assert.equal(answers.connect, 'No config loaded. Press Escape to configure.');
    assert.match(answers.badArgs, /^invalid args `side` for command `place_order`/);
    assert.equal(answers.unknown, 'Command Connect not found');

    // An event from the native side reaches the page's own listener and changes what it shows.
    const emitted = await fetch(`${url}__tallomir_test/emit`, {
      method: 'POST',
      body: JSON.stringify({ event: 'connection-status', payload: { connected: true, account: 'ACC-1', status: 'Connected' } }),
    });
    assert.equal(emitted.status, 200);
    await page.waitForFunction(() => document.getElementById('connect-btn').textContent === 'Disconnect', null,
      { timeout: 5000 });
    assert.deepEqual(violations, []);
    console.log('ok');
  } finally {
    await browser.close();
    host.stdin.end();
    fs.rmSync(appdata, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
