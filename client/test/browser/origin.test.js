// Which pages the real service serves, in headless Chromium: the demo page
// from an origin that the default [security] origins does not list shows the
// refusal in plain words (and the service warns of it), and a page whose own
// policy sends no Referer still works through the client, which asks for the
// origin on its script loads. Needs QAL_BUILD_DIR/bin/qalservice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join, resolve } from 'node:path';

import { startStatic } from '../../demo/serve.js';
import { launchBrowser } from './browser.js';
import { startService } from './service.js';

const BIN = join(resolve(process.env.QAL_BUILD_DIR ?? '../build'), 'bin');
const KEY = { serial: 'QAL0101', pin: '123456' };

let service;
let browser;

before(async () => {
  service = await startService(BIN, [KEY]);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (service) {
    await service.stop();
    service.remove();
  }
});

async function serve(t, host) {
  const web = await startStatic({ host });
  t.after(web.close);
  const page = await browser.context.newPage();
  t.after(() => page.close());
  return { web, page };
}

test('the demo page from an origin that is not listed shows the refusal', async (t) => {
  // Another loopback address: a page of this machine to the browser, but not in the default list.
  const { web, page } = await serve(t, '127.0.0.2');
  await page.goto(`${web.url}/demo/index.html?service=${encodeURIComponent(service.url)}&timeout=10000`);
  await page.waitForSelector('body[data-ready="true"]');
  await page.click('#list');
  await page.waitForFunction(() => document.querySelector('#status').className === 'error');
  assert.equal(await page.textContent('#status'),
    `The key service does not serve this page (${web.url}). Its administrator can allow it by adding ` +
    `${web.url} to "origins" in the [security] section of the service's config.ini.`);
  assert.equal(await page.locator('#keys tbody tr').count(), 0);
  assert.match(service.log(), new RegExp(`event 109 warning: request from origin ${web.url.replace(/\./g, '\\.')} ` +
    'refused; add it to \\[security\\] origins in config\\.ini to allow it'));
});

test('a page whose policy is no-referrer still reaches the key through the client', async (t) => {
  const { web, page } = await serve(t, '127.0.0.1');
  await page.goto(`${web.url}/test/browser/no-referrer.html`);
  const result = await page.evaluate(async (baseUrl) => {
    const { QalClient } = await import('/src/index.js');
    const listing = await new QalClient({ baseUrl }).usbkey();
    return { errcode: listing.errcode, serials: listing.devices.map((d) => d.serialnumber), referrer: document.referrer };
  }, service.url);
  assert.deepEqual(result, { errcode: '0', serials: [KEY.serial], referrer: '' });
});
