// The demo page: list the keys, show the chosen key's certificate, sign a
// text after asking for the PIN, and say plainly what went wrong.
import {
  QalClient, Status, DEFAULT_BASE_URL, parseSignature,
} from '../src/index.js';
import { parseCertificate } from '../src/x509.js';

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
$('service-url').value = params.get('service') ?? DEFAULT_BASE_URL;

let chosen = null; // { manufacturer, serialnumber, raw } of the selected key
let finished = 0; // actions done, in #status's data-done (tests wait on it)

function client() {
  return new QalClient({ baseUrl: $('service-url').value.trim(), timeout: Number(params.get('timeout') ?? 35000) });
}

function say(text, kind = 'ok') {
  $('status').textContent = text;
  $('status').className = kind;
}

// Plain words for a rejection of the client.
function explain(error) {
  switch (error.code) {
    case 'ESERVICE':
      return `The key service is not running: nothing answers at ${error.url.replace(/\/cer\?.*$/, '')}. Start the service and try again.`;
    case 'EACCESS':
      return error.state === 'prompt'
        ? `Your browser is asking whether this page may reach the key service on this computer (permission "${error.permission}"). Allow it and try again.`
        : `Your browser does not let this page reach the key service on this computer (permission "${error.permission}" is denied). Allow it in the site settings.`;
    case 'ETIMEOUT':
      return `The key service did not answer within ${error.timeout / 1000} seconds.`;
    case 'EORIGIN':
      return `The key service does not serve this page (${location.origin}). Its administrator can allow it by adding ${location.origin} to "origins" in the [security] section of the service's config.ini.`;
    case 'ECHANNEL':
      return 'The answer of the key service could not be read: the clock of this computer and the service disagree.';
    default:
      return `The key service could not carry out the request: ${error.message}.`;
  }
}

// Plain words for a key command's errcode, or null for success.
function keyProblem(reply) {
  switch (reply.status) {
    case Status.OK: return null;
    case Status.PIN_INCORRECT:
      return reply.pinrtry === '0'
        ? 'Wrong PIN. No attempts are left: the key is now locked.'
        : `Wrong PIN. ${reply.pinrtry} attempt(s) left before the key locks.`;
    case Status.PIN_LOCKED: return 'The key is locked: the PIN was entered wrongly too often. Ask your administrator to unlock it.';
    case Status.KEY_NOT_FOUND: return 'The key is not plugged in (any more). Plug it in and list the keys again.';
    default: return `The key reported error ${reply.errcode}.`;
  }
}

async function run(busyText, action) {
  say(busyText, 'busy');
  try {
    await action();
  } catch (error) {
    say(explain(error), 'error');
    console.error(error);
  } finally {
    finished += 1;
    $('status').dataset.done = String(finished);
  }
}

function cell(text) {
  const td = document.createElement('td');
  td.textContent = text;
  return td;
}

function showKeys(devices) {
  const body = $('keys').tBodies[0];
  body.replaceChildren();
  devices.forEach((device, i) => {
    const row = document.createElement('tr');
    row.dataset.serial = device.serialnumber;
    const radio = document.createElement('input');
    Object.assign(radio, { type: 'radio', name: 'key', value: String(i) });
    radio.addEventListener('change', () => chooseKey(device));
    const first = document.createElement('td');
    first.append(radio);
    row.append(first, cell(device.manufacturer), cell(device.label), cell(device.serialnumber), cell(device.issuer));
    body.append(row);
  });
  $('keys-section').hidden = devices.length === 0;
}


const NUMBER_WORDS = ['No', 'One', 'Two', 'Three', 'Four', 'Five', 'Six', 'Seven', 'Eight', 'Nine', 'Ten'];

/** "One key found. Choose it." / "Three keys found. Choose one." / "No key is plugged in." */
function keysFoundText(count) {
  if (count === 0) return 'No key is plugged in.';
  const number = NUMBER_WORDS[count] ?? String(count);
  return count === 1 ? 'One key found. Choose it.' : `${number} keys found. Choose one.`;
}

function listKeys() {
  return run('Looking for keys…', async () => {
    chosen = null;
    $('keys-section').hidden = true;
    $('cert-section').hidden = true;
    $('sign-section').hidden = true;
    const reply = await client().usbkey();
    const devices = reply.devices ?? [];
    // The raw bytes go back to the service, so a name in any code page still matches.
    showKeys(devices.map((d, i) => ({ ...d, raw: reply.raw.devices[i] })));
    const problem = keyProblem(reply);
    if (problem) say(problem, 'error');
    else say(keysFoundText(devices.length), 'ok');
  });
}

const date = (d) => d.toISOString().replace('T', ' ').replace(/\.\d+Z$/, ' UTC');

function showCertificate(cerdata) {
  const cert = parseCertificate(cerdata);
  $('cert-subject').textContent = cert.subject.text;
  $('cert-issuer').textContent = cert.issuer.text;
  $('cert-valid').textContent = `${date(cert.notBefore)} to ${date(cert.notAfter)}`;
  $('cert-serial').textContent = cert.serialNumber;
  $('cert-key').textContent = `${cert.publicKey.algorithm}${cert.publicKey.curve ? ` (${cert.publicKey.curve})` : ''}`;
  $('cert-section').hidden = false;
}

function chooseKey(device) {
  return run(`Reading the certificate of key ${device.serialnumber}…`, async () => {
    chosen = device;
    $('sig-result').hidden = true;
    const reply = await client().getcer({ manufacturer: device.raw.manufacturer, serial: device.raw.serialnumber });
    const problem = keyProblem(reply);
    if (problem) {
      $('cert-section').hidden = true;
      say(problem, 'error');
      return;
    }
    showCertificate(reply.cerdata);
    $('sign-section').hidden = false;
    say(`Key ${device.serialnumber} chosen.`, 'ok');
  });
}

function askPin() {
  const dialog = $('pin-dialog');
  $('pin').value = '';
  dialog.returnValue = '';
  dialog.showModal();
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      const pin = $('pin').value;
      $('pin').value = '';
      resolve(dialog.returnValue === 'ok' ? pin : null);
    }, { once: true });
  });
}

async function sign() {
  if (!chosen) return;
  const pin = await askPin();
  if (pin === null) return;
  await run('Signing…', async () => {
    const reply = await client().getsig({
      manufacturer: chosen.raw.manufacturer, serial: chosen.raw.serialnumber, text: $('sign-text').value, pin,
    });
    $('retries').textContent = reply.pinrtry;
    const problem = keyProblem(reply);
    if (problem) {
      $('sig-result').hidden = true;
      say(problem, 'error');
      return;
    }
    const { r, s } = parseSignature(reply.signdst);
    $('sig-base64').textContent = reply.signdst;
    $('sig-r').textContent = r;
    $('sig-s').textContent = s;
    $('sig-result').hidden = false;
    say(`Signed. ${reply.pinrtry} PIN attempt(s) left.`, 'ok');
  });
}

$('list').addEventListener('click', listKeys);
$('sign').addEventListener('click', sign);
document.body.dataset.ready = 'true';
