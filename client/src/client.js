// The client object: the five commands of the key service, each one JSONP
// round trip with a callback name of its own.

import { bytesOfLatin1, latin1, utf8 } from './bytes.js';
import { channelKeys, decipherText, encipherText } from './channel.js';
import { encodeCommand } from './command.js';
import { ChannelError, CommandRefusedError, OriginNotAllowedError, UserNotAllowedError } from './errors.js';
import { defaultLoader, newCallbackPath } from './jsonp.js';

export const DEFAULT_BASE_URL = 'http://127.0.0.1:9123';
export const DEFAULT_TIMEOUT_MS = 35000;
const ORIGIN_NOT_ALLOWED = 'origin not allowed';
const USER_NOT_ALLOWED = 'user not allowed';

/** Status codes that a page commonly tells apart (numeric form of "errcode"). */
export const Status = Object.freeze({
  OK: 0,
  FAIL: 0x0a000001,
  PIN_INCORRECT: 0x0a000024,
  PIN_LOCKED: 0x0a000025,
  KEY_NOT_FOUND: 0x0b000001,
  // The vendor library did not answer in time (its worker process was ended).
  KEY_TIMEOUT: 0x0b000002,
  // The vendor library's worker process ended during the command (it crashed).
  KEY_CRASHED: 0x0b000003,
});

/** The names of the service's own failures of a vendor library, by status. */
export const StatusCode = Object.freeze({
  [Status.KEY_TIMEOUT]: 'EKEYTIMEOUT',
  [Status.KEY_CRASHED]: 'EKEYCRASHED',
});

/** The numeric form of an errcode text ("0" or "0x" and hex digits); NaN otherwise. */
export function statusOf(errcode) {
  if (errcode === '0') return 0;
  return typeof errcode === 'string' && /^0x[0-9a-f]{1,8}$/i.test(errcode) ? parseInt(errcode, 16) : NaN;
}

// The reply in deciphered bytes, or null when they are none that the service
// sends for this command (bytes deciphered under a wrong key are none):
// one of its fixed refusals, the "customstr" digits, or a key command's JSON
// object with its errcode.
function readReply(bytes, funname) {
  const text = latin1(bytes);
  if (CommandRefusedError.isRefusal(text) || text === ORIGIN_NOT_ALLOWED || text === USER_NOT_ALLOWED) {
    return { text, bytes };
  }
  if (funname === 'customstr') return /^[0-9a-f]{16,}$/.test(text) ? { text, bytes } : null;
  if (text[0] !== '{') return null;
  try {
    const json = JSON.parse(utf8(bytes));
    return json !== null && typeof json === 'object' && typeof json.errcode === 'string' ? { text, bytes, json } : null;
  } catch {
    return null;
  }
}

// The reply enciphered under the service's current window: ours, the previous
// or the next one when the two clocks stand on either side of a window edge.
function decipherReply(message, funname, now) {
  for (const key of channelKeys(now)) {
    const reply = readReply(decipherText(message, key), funname);
    if (reply) return reply;
  }
  throw new ChannelError({ enciphered: message });
}

// The key command's reply object: the service's members as JS strings (UTF-8
// read), `status`, the numeric errcode, and `raw`, the same members as bytes.
function keyReply(reply) {
  const result = reply.json;
  result.status = statusOf(result.errcode);
  // EKEYTIMEOUT or EKEYCRASHED when the vendor library failed the service.
  if (StatusCode[result.status]) Object.defineProperty(result, 'code', { value: StatusCode[result.status], enumerable: false });
  const raw = JSON.parse(reply.text, (k, v) => (typeof v === 'string' ? bytesOfLatin1(v) : v));
  Object.defineProperty(result, 'raw', { value: raw, enumerable: false });
  return result;
}

const isText = (value) => typeof value === 'string' || value instanceof Uint8Array;

// A command's arguments as named fields. The one form is a single object
// holding exactly `names`, each a string or a Uint8Array, so that a text and
// a PIN cannot change places unnoticed; the older positional form (the same
// fields in the order of `names`) is still taken. Anything else is a TypeError.
function namedFields(call, args, names) {
  const named = args.length === 1 && args[0] !== null && typeof args[0] === 'object' && !(args[0] instanceof Uint8Array);
  const fields = named ? args[0] : Object.fromEntries(names.map((name, i) => [name, args[i]]));
  if (named) {
    const unknown = Object.keys(fields).filter((name) => !names.includes(name));
    if (unknown.length > 0) throw new TypeError(`${call}: unknown field "${unknown[0]}" (takes ${names.join(', ')})`);
  }
  for (const name of names) {
    if (!isText(fields[name])) throw new TypeError(`${call}: "${name}" must be a string or a Uint8Array`);
  }
  return fields;
}

export class QalClient {
  /**
   * @param {object} [options]
   * @param {string} [options.baseUrl] the service, default "http://127.0.0.1:9123"
   * @param {number} [options.timeout] ms to wait for one reply, default 35000
   * @param {Function} [options.loader] how a URL is loaded (default: a script
   *   in a page, fetch() in Node)
   * @param {Function} [options.now] the local clock, default () => new Date()
   */
  constructor({ baseUrl = DEFAULT_BASE_URL, timeout = DEFAULT_TIMEOUT_MS, loader, now } = {}) {
    this.baseUrl = String(baseUrl).replace(/\/+$/, '');
    this.timeout = timeout;
    this.loader = loader ?? defaultLoader();
    this.now = now ?? (() => new Date());
  }

  /** Lists the keys present: { VER, errcode, status, devices: [...] or null }. */
  usbkey() {
    return this.#keyCommand({ funname: 'usbkey' });
  }

  /**
   * The signing certificate of one key, base64 in "cerdata":
   * `getcer({ manufacturer, serial })`.
   */
  getcer(...args) {
    const { manufacturer, serial } = namedFields('getcer', args, ['manufacturer', 'serial']);
    return this.#keyCommand({ funname: 'getcer', manufac: manufacturer, sserial: serial });
  }

  /**
   * Signs the bytes of `text` (a JS string is sent as its UTF-8 bytes, a
   * Uint8Array as it is) after checking `pin` (an empty one: the service's
   * default PIN): "signdst" (base64 of the 70-byte signature form) and
   * "pinrtry". `getsig({ manufacturer, serial, text, pin })`.
   */
  getsig(...args) {
    const { manufacturer, serial, text, pin } = namedFields('getsig', args, ['manufacturer', 'serial', 'text', 'pin']);
    return this.#keyCommand({ funname: 'getsig', manufac: manufacturer, sserial: serial, pincode: pin, signsrc: text });
  }

  /** Checks `pin`: "errcode" and "pinrtry". `verify({ manufacturer, serial, pin })`. */
  verify(...args) {
    const { manufacturer, serial, pin } = namedFields('verify', args, ['manufacturer', 'serial', 'pin']);
    return this.#keyCommand({ funname: 'verify', manufac: manufacturer, sserial: serial, pincode: pin });
  }

  /** The service's fixed text of hexadecimal digits. */
  async customstr() {
    return (await this.send({ funname: 'customstr' })).text;
  }

  /**
   * Sends one command (an object of string or Uint8Array members; "calback"
   * is added) and returns the deciphered reply { text, bytes, json? }: json
   * for a key command, text alone for "customstr" and the refusals.
   * The service's refusals reject with a CommandRefusedError, a page that it
   * does not serve with an OriginNotAllowedError. A command that
   * the service could not decipher ran nowhere, so it is sent once more under
   * the previous window's key, which the service also accepts (the page's
   * clock may just have passed a window edge that the service's has not).
   */
  async send(members) {
    const [current, previous] = channelKeys(this.now());
    let reply = await this.#exchange(members, current);
    if (reply.text === 'unknown stream') reply = await this.#exchange(members, previous);
    if (reply.text === ORIGIN_NOT_ALLOWED) throw new OriginNotAllowedError(globalThis.location?.origin);
    if (reply.text === USER_NOT_ALLOWED) throw new UserNotAllowedError();
    if (CommandRefusedError.isRefusal(reply.text)) throw new CommandRefusedError(reply.text);
    return reply;
  }

  async #keyCommand(members) {
    return keyReply(await this.send(members));
  }

  async #exchange(members, key) {
    const calback = newCallbackPath();
    const command = encodeCommand({ ...members, calback });
    const url = `${this.baseUrl}/cer?data=${encipherText(command, key)}`;
    const line = await this.loader(url, calback, this.timeout);
    return decipherReply(line.message, members.funname, this.now());
  }
}
