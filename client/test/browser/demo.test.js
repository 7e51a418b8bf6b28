// The demo page in headless Chromium or Firefox ($QAL_BROWSER) against the real service (console
// mode, software tokens): list, certificate, signing (judged by OpenSSL),
// wrong PIN, locked key, service stopped. Needs QAL_BUILD_DIR/bin/qalservice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { base64ToBytes, signatureToDer, parseSignature } from '../../src/index.js';
import { startStatic } from '../../demo/serve.js';
import { BROWSER, launchBrowser } from './browser.js';
import { startService } from './service.js';

const BIN = join(resolve(process.env.QAL_BUILD_DIR ?? '../build'), 'bin');
// Firefox's screenshots beside Chromium's, in a folder of their own.
const SCREENS = join(process.env.QAL_SCREENSHOT_DIR ?? join(tmpdir(), 'qal-client-screens'), BROWSER === 'chromium' ? '' : BROWSER);
const GOOD = { serial: 'QAL0001', pin: '123456' };
const FRAGILE = { serial: 'QAL0002', pin: '654321', retries: 2 };
const TEXT = 'Pay 100.00 to 张三 (account 6222 0000 1234)';

let service;
let web;
let browser;
let page;
let work;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'qal-demo-test-'));
  service = await startService(BIN, [GOOD, FRAGILE]);
  web = await startStatic();
  browser = await launchBrowser();
  page = browser.page;
  await page.goto(`${web.url}/demo/index.html?service=${encodeURIComponent(service.url)}&timeout=10000`);
  await page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await browser?.close();
  await web?.close();
  if (service) {
    await service.stop();
    service.remove();
  }
  if (work) rmSync(work, { recursive: true, force: true });
});

const openssl = (...args) => execFileSync('openssl', args, { encoding: 'utf8', timeout: 20000 });
const status = () => page.locator('#status');
const rowOf = (serial) => page.locator(`#keys tbody tr[data-serial="${serial}"]`);

async function screenshot(name) {
  mkdirSync(SCREENS, { recursive: true });
  await page.screenshot({ path: join(SCREENS, `${name}.png`), fullPage: true });
}

// Runs `action` in the page and waits until the page has finished the request it starts.
async function andWait(action) {
  const done = Number(await status().getAttribute('data-done') ?? 0);
  await action();
  await page.waitForFunction((n) => Number(document.querySelector('#status').dataset.done ?? 0) > n, done);
}

function signWith(pin) {
  return andWait(async () => {
    await page.fill('#sign-text', TEXT);
    await page.click('#sign');
    await page.fill('#pin', pin);
    await page.click('#pin-ok');
  });
}

test('the page names its icon and the server answers the browser\'s own /favicon.ico', async () => {
  assert.equal(await page.locator('link[rel="icon"]').getAttribute('href'), 'favicon.svg');
  for (const path of ['/favicon.ico', '/demo/favicon.svg']) {
    const response = await fetch(`${web.url}${path}`);
    assert.equal(response.status, 200, path);
    assert.equal(response.headers.get('content-type'), 'image/svg+xml', path);
  }
});

test('the page lists the software token', async () => {
  await andWait(() => page.click('#list'));
  assert.match(await status().textContent(), /Two keys found\. Choose one\./);
  const cells = await rowOf(GOOD.serial).locator('td').allTextContents();
  assert.deepEqual(cells.slice(1), ['HSIC', 'QAL SoftToken', GOOD.serial, 'QAL Soft Token']);
});

test('the page shows the certificate that getcer returns, as OpenSSL reads it', async () => {
  await andWait(() => rowOf(GOOD.serial).locator('input[type=radio]').check());
  assert.equal(await page.isVisible('#cert-section'), true);
  // Asked from the page: the service serves only pages it allows, and a call from Node names none.
  const reply = await page.evaluate(async ({ baseUrl, serial }) => {
    const { QalClient } = await import('/src/index.js');
    return new QalClient({ baseUrl }).getcer({ manufacturer: 'HSIC', serial });
  }, { baseUrl: service.url, serial: GOOD.serial });
  assert.equal(reply.errcode, '0');
  writeFileSync(join(work, 'cert.der'), base64ToBytes(reply.cerdata));
  const fields = openssl('x509', '-inform', 'DER', '-in', join(work, 'cert.der'), '-noout', '-subject', '-issuer',
    '-serial', '-nameopt', 'utf8,sep_comma_plus_space,-esc_msb');
  const [subject, issuer, serial] = fields.trim().split('\n').map((l) => l.slice(l.indexOf('=') + 1));
  assert.equal(await page.textContent('#cert-subject'), subject);
  assert.equal(await page.textContent('#cert-issuer'), issuer);
  assert.equal(await page.textContent('#cert-serial'), serial);
  assert.match(await page.textContent('#cert-valid'), /^\d{4}-\d\d-\d\d .* to \d{4}-\d\d-\d\d /);
  writeFileSync(join(work, 'pub.pem'), openssl('x509', '-inform', 'DER', '-in', join(work, 'cert.der'), '-noout', '-pubkey'));
});

test('the page signs with the right PIN; OpenSSL verifies the signature over the text\'s UTF-8 bytes', async () => {
  await signWith(GOOD.pin);
  assert.equal(await page.isVisible('#sig-result'), true);
  assert.match(await status().textContent(), /^Signed\. 6 PIN attempt\(s\) left\./);
  assert.equal(await page.textContent('#retries'), '6');
  const b64 = await page.textContent('#sig-base64');
  const r = await page.textContent('#sig-r');
  const s = await page.textContent('#sig-s');
  assert.equal(b64.length, 96);
  assert.deepEqual(parseSignature(b64), { r, s });
  await screenshot('signed');

  writeFileSync(join(work, 'msg'), TEXT);
  writeFileSync(join(work, 'sig.der'), signatureToDer(r, s));
  const verify = (msg) => execFileSync('openssl', ['pkeyutl', '-verify', '-pubin', '-inkey', join(work, 'pub.pem'),
    '-rawin', '-in', msg, '-sigfile', join(work, 'sig.der'), '-digest', 'sm3', '-pkeyopt', 'distid:1234567812345678'],
  { encoding: 'utf8', timeout: 20000 });
  assert.match(verify(join(work, 'msg')), /Signature Verified Successfully/);
  writeFileSync(join(work, 'other'), `${TEXT}.`);
  assert.throws(() => verify(join(work, 'other')), 'a signature over other bytes is refused');
});

test('a wrong PIN is reported with the attempts left', async () => {
  await signWith('000000');
  assert.equal(await status().textContent(), 'Wrong PIN. 5 attempt(s) left before the key locks.');
  assert.equal(await status().getAttribute('class'), 'error');
  assert.equal(await page.isVisible('#sig-result'), false);
  assert.match(service.softtoken('show', '--serial', GOOD.serial), /retries left: 5/);
  await screenshot('wrong-pin');
});

test('a locked key is reported as locked', async () => {
  await andWait(() => rowOf(FRAGILE.serial).locator('input[type=radio]').check());
  assert.equal(await status().textContent(), `Key ${FRAGILE.serial} chosen.`);
  const seen = [];
  for (let i = 0; i < FRAGILE.retries + 1; i++) {
    await signWith('000000');
    seen.push(await status().textContent());
  }
  assert.deepEqual(seen, [
    'Wrong PIN. 1 attempt(s) left before the key locks.',
    'Wrong PIN. No attempts are left: the key is now locked.',
    'The key is locked: the PIN was entered wrongly too often. Ask your administrator to unlock it.',
  ]);
  // Even the right PIN is refused now.
  await signWith(FRAGILE.pin);
  assert.match(await status().textContent(), /^The key is locked/);
});

test('calls in flight at once from the page each get their own reply from the service', async () => {
  const result = await page.evaluate(async ({ baseUrl, serials }) => {
    const { QalClient } = await import('/src/index.js');
    const client = new QalClient({ baseUrl });
    const [custom, listing, ...certs] = await Promise.all([
      client.customstr(), client.usbkey(), ...serials.map((s) => client.getcer({ manufacturer: 'HSIC', serial: s })),
    ]);
    return {
      custom: /^[0-9a-f]{6672}$/.test(custom),
      serials: listing.devices.map((d) => d.serialnumber),
      certs: certs.map((c) => [c.errcode, c.cerdata.length > 0]),
      pending: Object.keys(window.__qalJsonp).length,
    };
  }, { baseUrl: service.url, serials: [GOOD.serial, FRAGILE.serial, 'NO-SUCH-KEY'] });
  assert.deepEqual(result, {
    custom: true,
    serials: [GOOD.serial, FRAGILE.serial],
    certs: [['0', true], ['0', true], ['0x0b000001', false]],
    pending: 0,
  });
});

test('a stopped service is reported as not running', async () => {
  await service.stop();
  await andWait(() => page.click('#list'));
  assert.equal(await status().textContent(),
    `The key service is not running: nothing answers at ${service.url}. Start the service and try again.`);
  await screenshot('service-stopped');
});
