// Hexadecimal text as the service writes and reads it.

const DIGITS = '0123456789ABCDEF';

/** Two upper-case digits per byte, high four bits first. */
export function hexEncode(bytes) {
  let s = '';
  for (const b of bytes) s += DIGITS[b >> 4] + DIGITS[b & 15];
  return s;
}

// The value a character gives in the service's reader, or `previous` for a
// character that is no digit or letter.
function digitValue(code, previous) {
  if (code >= 48 && code <= 57) return code - 48;
  if (code >= 97 && code <= 122) return code - 87;
  if (code >= 65 && code <= 90) return code - 55;
  return previous;
}

/**
 * Reads a text into bytes exactly as the service does: never fails. Pairs of
 * characters make bytes; "0"-"9", "a"-"z", "A"-"Z" give 0-9, 10-35, 10-35;
 * any other character (and the missing partner of an unpaired last one)
 * repeats the value before it in its pair, 0 for a first character; each
 * byte is (high << 4 | low) cut to 8 bits. A text of n characters gives
 * floor((n + 1) / 2) bytes. Only code units below 0x80 count as characters
 * the reader knows.
 */
export function hexDecode(text) {
  const out = new Uint8Array((text.length + 1) >> 1);
  for (let i = 0; i < out.length; i++) {
    const high = digitValue(text.charCodeAt(2 * i), 0);
    const second = 2 * i + 1 < text.length ? text.charCodeAt(2 * i + 1) : -1;
    const low = digitValue(second, high);
    out[i] = ((high << 4) | low) & 0xff;
  }
  return out;
}
