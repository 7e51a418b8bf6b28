// The channel cipher shared with the service: single DES in ECB mode under a
// key derived from the local clock in ten-minute windows, carried as
// upper-case hexadecimal text.
//
// Channel key: the eight digits MMDDhhmm of a local date and time, the minute
// brought down to a multiple of ten; the ASCII codes of the eight digits are
// the DES key bytes. Framing of a plaintext of n bytes: the bytes, zeros up to
// the next multiple of 8, then one more block of zeros. A deciphered text is
// read up to its first zero byte.

import { createDes } from './des.js';
import { hexDecode, hexEncode } from './hex.js';
import { toBytes } from './bytes.js';

const WINDOW_MS = 10 * 60 * 1000;
const two = (n) => String(n).padStart(2, '0');

function keyOfFields(month, day, hour, minute) {
  return two(month) + two(day) + two(hour) + two(minute - (minute % 10));
}

/** The channel key text of the local time `date` (default: now). */
export function channelKeyOf(date = new Date()) {
  return keyOfFields(date.getMonth() + 1, date.getDate(), date.getHours(), date.getMinutes());
}

// The local reading of `date` moved by `deltaMs` by calendar arithmetic on
// its fields, as the service does it: a change of daylight-saving time in
// between is not taken into account.
function shiftedKey(date, deltaMs) {
  const asUtc = Date.UTC(date.getFullYear(), date.getMonth(), date.getDate(),
    date.getHours(), date.getMinutes(), date.getSeconds());
  const t = new Date(asUtc + deltaMs);
  return keyOfFields(t.getUTCMonth() + 1, t.getUTCDate(), t.getUTCHours(), t.getUTCMinutes());
}

/**
 * The keys of the window of `date` (default: now) and of its neighbours:
 * [current, previous, next]. The service accepts a command under its
 * current or previous key and answers under its current key.
 */
export function channelKeys(date = new Date()) {
  return [channelKeyOf(date), shiftedKey(date, -WINDOW_MS), shiftedKey(date, WINDOW_MS)];
}

// DES key bytes: the first (at most 8) bytes of the key text, zero after it.
function desOf(key) {
  const keyBytes = new Uint8Array(8);
  keyBytes.set(toBytes(key).subarray(0, 8));
  return createDes(keyBytes);
}

/**
 * Enciphers a plaintext (a JS string, sent as UTF-8, or a Uint8Array) under a
 * key text; returns the transport text, 16 upper-case hex digits per block.
 */
export function encipherText(plain, key) {
  const bytes = toBytes(plain);
  const des = desOf(key);
  const n = bytes.length;
  const count = n % 8 !== 0 ? Math.floor(n / 8) + 2 : n / 8 + 1;
  const buffer = new Uint8Array(count * 8);
  buffer.set(bytes);
  for (let i = 0; i < count; i++) des.encryptBlock(buffer, i * 8);
  return hexEncode(buffer);
}

/**
 * Deciphers a transport text under a key text, exactly as the service does:
 * the text is decoded, two zero bytes are appended, every whole block is
 * deciphered, and the bytes up to the first zero byte are returned.
 */
export function decipherText(transport, key) {
  const des = desOf(key);
  const decoded = hexDecode(transport);
  const buffer = new Uint8Array(decoded.length + 2);
  buffer.set(decoded);
  const count = Math.floor(buffer.length / 8);
  for (let i = 0; i < count; i++) des.decryptBlock(buffer, i * 8);
  const zero = buffer.indexOf(0);
  return buffer.slice(0, zero < 0 ? buffer.length : zero);
}
