// The client in headless Chromium or Firefox ($QAL_BROWSER), loading replies as scripts, against a
// stand-in of the service: callbacks of calls in flight together, replies to
// the default name "callback", and the load failures a page can meet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { startStatic } from '../../demo/serve.js';
import { startStandin, keyReply } from '../support/standin-service.js';
import { BROWSER, launchBrowser } from './browser.js';
import { freePort } from '../support/net.js';

const commands = {
  getcer: (c) => keyReply({ VER: 'vudo2017', cerdata: `cert-of-${c.sserial}`, errcode: '0' }),
  usbkey: () => keyReply({ VER: 'vudo2017', devices: null, errcode: '0' }),
};
// Times whose channel keys really differ (digits 2k and 2k+1 are one DES key).
const AT_1615 = [2026, 11, 22, 16, 15];
const AT_1625 = [2026, 11, 22, 16, 25];

let web;
let browser;

before(async () => {
  web = await startStatic();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await web?.close();
});

// A fresh page with the client module loaded as window.qal.
async function freshPage(t) {
  const page = await browser.context.newPage();
  t.after(() => page.close());
  await page.goto(`${web.url}/test/browser/harness.html`);
  await page.evaluate(async () => { window.qal = await import('/src/index.js'); });
  return page;
}

// Runs one client call in the page; resolves { value } or { error: { code, name, ... } }.
function callInPage(page, { baseUrl, timeout = 5000, now, call }) {
  return page.evaluate(async ({ baseUrl, timeout, now, call }) => {
    const options = { baseUrl, timeout };
    if (now) options.now = () => new Date(...now);
    const client = new window.qal.QalClient(options);
    try {
      return { value: await new Function('client', `return ${call}`)(client) };
    } catch (e) {
      return { error: { code: e.code, name: e.name, message: e.message, permission: e.permission } };
    }
  }, { baseUrl, timeout, now, call });
}

test('calls in flight at once each get their own reply; nothing is left behind', async (t) => {
  const standin = await startStandin({ commands, delay: (u) => (u.search.length * 7) % 60 });
  t.after(standin.close);
  const page = await freshPage(t);
  const result = await page.evaluate(async (baseUrl) => {
    const client = new window.qal.QalClient({ baseUrl });
    const serials = Array.from({ length: 12 }, (_, i) => `S${i}${'x'.repeat(i * 3)}`);
    const replies = await Promise.all(serials.map((s) => client.getcer({ manufacturer: 'HSIC', serial: s })));
    return {
      ok: replies.every((r, i) => r.cerdata === `cert-of-${serials[i]}`),
      scripts: document.querySelectorAll('script').length,
      members: Object.keys(window.__qalJsonp),
    };
  }, standin.url);
  assert.deepEqual(result, { ok: true, scripts: 0, members: [] });
  assert.equal(new Set(standin.requests.map((r) => r.callback)).size, 12);
});

test('a reply to the default name reaches the call whose script ran', async (t) => {
  // The page's clock has passed a window edge that the service's has not: the
  // first command cannot be read, and "unknown stream" goes to "callback".
  const standin = await startStandin({ commands, now: () => new Date(...AT_1615) });
  t.after(standin.close);
  const page = await freshPage(t);
  const { value } = await callInPage(page, { baseUrl: standin.url, now: AT_1625, call: "client.getcer({ manufacturer: 'HSIC', serial: 'S1' })" });
  assert.equal(value.cerdata, 'cert-of-S1');
  assert.equal(standin.requests.length, 2);
  assert.ok(standin.requests[0].undecipherable);
});

test('a page with a "callback" of its own keeps it; the client says its reply went astray', async (t) => {
  const standin = await startStandin({ commands, now: () => new Date(...AT_1615) });
  t.after(standin.close);
  const page = await freshPage(t);
  await page.evaluate(() => { window.pageCalls = 0; window.callback = () => { window.pageCalls += 1; }; });
  const { error } = await callInPage(page, { baseUrl: standin.url, now: AT_1625, call: 'client.usbkey()' });
  assert.equal(error.code, 'EREPLY');
  assert.equal(await page.evaluate(() => window.pageCalls), 1);
});

test('load failures: service not running, no reply in time', async (t) => {
  const closedUrl = `http://127.0.0.1:${await freePort()}`;
  const silent = await startStandin({ respond: () => null });
  t.after(silent.close);

  const page = await freshPage(t);
  const cases = [
    [{ baseUrl: closedUrl, call: 'client.usbkey()' }, 'ESERVICE', 'ServiceUnavailableError'],
    [{ baseUrl: silent.url, timeout: 500, call: 'client.usbkey()' }, 'ETIMEOUT', 'TimeoutError'],
  ];
  for (const [args, code, name] of cases) {
    const { error } = await callInPage(page, args);
    assert.deepEqual([error?.code, error?.name], [code, name], JSON.stringify(args));
  }
});

// Chromium has the permission under one of two names; Firefox may have none (null).
test('the browser names its loopback permission, one of the two names', async (t) => {
  const page = await freshPage(t);
  const permission = await page.evaluate(() => window.qal.localAccessPermission());
  if (BROWSER === 'firefox' && permission === null) return;
  assert.ok(['loopback-network', 'local-network-access'].includes(permission?.name), JSON.stringify(permission));
  assert.ok(['granted', 'denied', 'prompt'].includes(permission.state));
});

test('a public page that the browser keeps from loopback gets EACCESS with the permission\'s name', { skip: BROWSER !== 'chromium' && 'Chromium\'s address-space switches' }, async (t) => {
  // The page comes from a public-looking name that maps to a loopback port
  // which the browser is told to treat as a public address.
  const port = new URL(web.url).port;
  const publicBrowser = await launchBrowser([
    '--host-resolver-rules=MAP qal-public.test 127.0.0.1',
    `--ip-address-space-overrides=127.0.0.1:${port}=public`,
  ]);
  t.after(publicBrowser.close);
  const standin = await startStandin({ commands });
  t.after(standin.close);
  const { page } = publicBrowser;
  await page.goto(`http://qal-public.test:${port}/test/browser/harness.html`);
  await page.evaluate(async () => { window.qal = await import('/src/index.js'); });
  const { error } = await callInPage(page, { baseUrl: standin.url, call: 'client.usbkey()' });
  assert.equal(error.code, 'EACCESS');
  assert.ok(['loopback-network', 'local-network-access'].includes(error.permission), error.message);
  assert.equal(standin.requests.length, 0, 'the request never reached the service');
});

test('a public page under a loopback address that the browser blocks gets EACCESS, not ESERVICE', { skip: BROWSER !== 'chromium' && 'Chromium\'s address-space switches' }, async (t) => {
  // The browser is told that 127.0.0.2 on this port is a public address; it
  // then blocks the page's load from loopback before sending it.
  const publicWeb = await startStatic({ host: '127.0.0.2' });
  t.after(publicWeb.close);
  const publicBrowser = await launchBrowser([
    `--ip-address-space-overrides=127.0.0.2:${new URL(publicWeb.url).port}=public`,
  ]);
  t.after(publicBrowser.close);
  const standin = await startStandin({ commands });
  t.after(standin.close);
  const { page } = publicBrowser;
  await page.goto(`${publicWeb.url}/test/browser/harness.html`);
  await page.evaluate(async () => { window.qal = await import('/src/index.js'); });
  const { error } = await callInPage(page, { baseUrl: standin.url, call: 'client.usbkey()' });
  assert.equal(error.code, 'EACCESS', error.message);
  assert.ok(['loopback-network', 'local-network-access'].includes(error.permission), error.message);
  assert.equal(standin.requests.length, 0, 'the request never reached the service');
  // A page of this machine whose service is not running still hears that.
  const closedUrl = `http://127.0.0.1:${await freePort()}`;
  const local = await freshPage(t);
  const { error: stopped } = await callInPage(local, { baseUrl: closedUrl, call: 'client.usbkey()' });
  assert.equal(stopped.code, 'ESERVICE', stopped.message);
});
