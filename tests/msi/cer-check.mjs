// Asks an installed service over loopback, as a page of this machine would
// (Origin http://127.0.0.1:8080), through the project's page client:
// "usbkey" must list the key with serial SERIAL, and "getsig" with PIN must
// sign with it (a key of manufacturer "HSIC", served by SKF_APP.dll). Waits
// up to WAIT seconds for the service to answer at all.
// Usage: node cer-check.mjs PORT SERIAL PIN [WAIT]
// Exit code 0 when both commands succeeded; 1 with the reason otherwise.
import http from 'node:http';
import { QalClient, parseJsonpLine } from '../../client/src/index.js';

const [port, serial, pin, wait = '30'] = process.argv.slice(2);
if (!port || !serial || !pin) {
  console.error('usage: node cer-check.mjs PORT SERIAL PIN [WAIT]');
  process.exit(2);
}

// One GET with the page's origin; resolves with the JSONP line's parts.
function load(url, callback, timeoutMs) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, { headers: { Origin: 'http://127.0.0.1:8080' }, timeout: timeoutMs }, (response) => {
      let body = '';
      response.setEncoding('latin1');
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => {
        const line = parseJsonpLine(body);
        if (line) resolve(line);
        else reject(new Error(`not a JSONP line: ${body.slice(0, 200)}`));
      });
    });
    request.on('timeout', () => request.destroy(new Error(`no reply within ${timeoutMs} ms`)));
    request.on('error', reject);
  });
}

const client = new QalClient({ baseUrl: `http://127.0.0.1:${port}`, timeout: 10000, loader: load });
const deadline = Date.now() + Number(wait) * 1000;

async function firstAnswer() {
  for (;;) {
    try {
      return await client.usbkey();
    } catch (e) {
      if (Date.now() >= deadline) throw e;
      await new Promise((r) => setTimeout(r, 500));
    }
  }
}

try {
  const listed = await firstAnswer();
  const listsKey = (listed.devices ?? []).some((device) => Object.values(device).includes(serial));
  if (listed.status !== 0 || !listsKey) {
    throw new Error(`usbkey did not list ${serial}: ${JSON.stringify(listed)}`);
  }
  const signed = await client.getsig({ manufacturer: 'HSIC', serial, text: 'msi check', pin });
  if (signed.status !== 0 || !signed.signdst) {
    throw new Error(`getsig failed: errcode ${signed.errcode}`);
  }
  console.log(`cer-check: port ${port} answered; ${serial} listed and signed`);
} catch (e) {
  console.error(`cer-check: ${e.message}`);
  process.exit(1);
}
