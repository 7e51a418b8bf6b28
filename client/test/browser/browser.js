// The browser the browser tests run in: $QAL_BROWSER, "chromium" (the
// default) or "firefox".
import { launchChromium } from './chromium.js';
import { launchFirefox } from './firefox.js';

export const BROWSER = process.env.QAL_BROWSER || 'chromium';
if (!['chromium', 'firefox'].includes(BROWSER)) throw new Error(`QAL_BROWSER must be chromium or firefox, not ${BROWSER}`);

/** Launches the browser; `chromiumArgs` are Chromium's own switches (Chromium-only tests). */
export function launchBrowser(chromiumArgs = []) {
  return BROWSER === 'firefox' ? launchFirefox() : launchChromium(chromiumArgs);
}
