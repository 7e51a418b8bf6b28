// The command text: one JSON object of string members, written as bytes so
// that a value given as a Uint8Array (a device text in GBK, say) reaches the
// service exactly as it stands.

import { toBytes } from './bytes.js';

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const HEX = '0123456789abcdef';

function pushAscii(out, text) {
  for (let i = 0; i < text.length; i++) out.push(text.charCodeAt(i));
}

// A JSON string of the bytes: quote and backslash escaped, control bytes as
// \u00XX, every other byte (0x80 and above too) as it stands.
function pushJsonString(out, bytes) {
  out.push(QUOTE);
  for (const b of bytes) {
    if (b === QUOTE || b === BACKSLASH) {
      out.push(BACKSLASH, b);
    } else if (b < 0x20) {
      pushAscii(out, `\\u00${HEX[b >> 4]}${HEX[b & 15]}`);
    } else {
      out.push(b);
    }
  }
  out.push(QUOTE);
}

/**
 * The bytes of the command {"name":"value",...} for `members`, an object
 * whose values are strings (sent as UTF-8) or Uint8Arrays (sent as they are).
 */
export function encodeCommand(members) {
  const out = [];
  out.push(0x7b);
  Object.entries(members).forEach(([name, value], i) => {
    if (i > 0) out.push(0x2c);
    pushJsonString(out, toBytes(name));
    out.push(0x3a);
    pushJsonString(out, toBytes(value));
  });
  out.push(0x7d);
  return Uint8Array.from(out);
}
