// Byte helpers: the service treats every text as bytes, so the client keeps
// bytes (Uint8Array) at its edges and converts to JS strings only for display.

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8');

/** UTF-8 bytes of a JS string; a Uint8Array is returned as it is. */
export function toBytes(value) {
  if (value instanceof Uint8Array) return value;
  if (typeof value !== 'string') throw new TypeError('expected a string or a Uint8Array');
  return encoder.encode(value);
}

/** Bytes read as UTF-8; malformed sequences become U+FFFD. */
export function utf8(bytes) {
  return decoder.decode(bytes);
}

/** Bytes as a string of code points 0-255, one per byte. */
export function latin1(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 8192) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  }
  return s;
}

/** The inverse of latin1(): code points 0-255 as bytes. */
export function bytesOfLatin1(text) {
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i) & 0xff;
  return out;
}

/** Standard base64 (RFC 4648 section 4) to bytes; throws on other characters. */
export function base64ToBytes(text) {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) {
    throw new TypeError('not a base64 text');
  }
  return bytesOfLatin1(atob(text));
}

/** Bytes to standard base64 with padding. */
export function bytesToBase64(bytes) {
  return btoa(latin1(bytes));
}
