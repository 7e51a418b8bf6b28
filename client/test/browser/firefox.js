// Headless Firefox (Debian's firefox-esr) driven by puppeteer-core over
// WebDriver BiDi, behind the few page calls the browser tests make in the
// form they make them for Chromium (playwright-core's): goto, evaluate,
// click, fill, textContent, isVisible, waitForSelector, waitForFunction,
// screenshot, close and locator(...).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

const TIMEOUT_MS = 20000;

export function firefoxPath() {
  for (const name of ['firefox-esr', 'firefox']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // not on PATH under this name
    }
  }
  return null;
}

// The elements of one selector, as a playwright locator reads them.
function locator(page, selector) {
  return {
    locator: (inner) => locator(page, `${selector} ${inner}`),
    count: () => page.$$eval(selector, (list) => list.length),
    textContent: () => page.$eval(selector, (e) => e.textContent),
    allTextContents: () => page.$$eval(selector, (list) => list.map((e) => e.textContent)),
    getAttribute: (name) => page.$eval(selector, (e, n) => e.getAttribute(n), name),
    check: () => page.click(selector),
  };
}

function wrapPage(page) {
  page.setDefaultTimeout(TIMEOUT_MS);
  return {
    goto: (url) => page.goto(url),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    click: (selector) => page.click(selector),
    fill: (selector, value) => page.$eval(selector, (e, v) => {
      e.value = v;
      e.dispatchEvent(new Event('input', { bubbles: true }));
      e.dispatchEvent(new Event('change', { bubbles: true }));
    }, value),
    textContent: (selector) => page.$eval(selector, (e) => e.textContent),
    isVisible: async (selector) => page.$$eval(selector, (list) => list.length > 0 &&
      list[0].getClientRects().length > 0 && getComputedStyle(list[0]).visibility !== 'hidden'),
    waitForSelector: (selector) => page.waitForSelector(selector),
    waitForFunction: (fn, arg) => page.waitForFunction(fn, { timeout: TIMEOUT_MS }, arg),
    screenshot: (options) => page.screenshot(options),
    locator: (selector) => locator(page, selector),
    close: () => page.close(),
  };
}

/** Launches Firefox with a fresh profile; resolves { context, page, close() } like launchChromium. */
export async function launchFirefox() {
  const executablePath = firefoxPath();
  if (!executablePath) throw new Error('firefox-esr is not on PATH (scripts/packages.txt lists it)');
  const profile = mkdtempSync(join(tmpdir(), 'qal-firefox-'));
  const browser = await puppeteer.launch({
    browser: 'firefox',
    protocol: 'webDriverBiDi',
    executablePath,
    headless: true,
    userDataDir: profile,
    timeout: 60000,
    // Nothing from the network: no updates, no telemetry, no captive-portal checks.
    extraPrefsFirefox: {
      'app.update.enabled': false,
      'network.captive-portal-service.enabled': false,
      'network.connectivity-service.enabled': false,
      'datareporting.policy.dataSubmissionEnabled': false,
      'toolkit.telemetry.enabled': false,
      'browser.safebrowsing.update.enabled': false,
    },
  });
  const first = (await browser.pages())[0] ?? await browser.newPage();
  return {
    context: { newPage: async () => wrapPage(await browser.newPage()) },
    page: wrapPage(first),
    close: async () => {
      await browser.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
