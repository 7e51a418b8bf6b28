// The service's signature form and its standard DER counterpart.
//
// The service returns SM2 signatures as base64 of 70 bytes:
// 30 44 1A 20 r(32) 1A 20 s(32) - both values exactly 32 bytes, leading zeros
// kept, under the tag 0x1A. Standard tools (OpenSSL) want the DER
// ECDSA-Sig-Value, SEQUENCE { INTEGER r, INTEGER s }.

import { base64ToBytes } from './bytes.js';
import { hexDecode, hexEncode } from './hex.js';

const FORM_LENGTH = 70;

/**
 * r and s (upper-case hex, 64 digits each) of a signature given as base64
 * text or as its 70 bytes; throws a TypeError for anything else.
 */
export function parseSignature(signature) {
  const bytes = typeof signature === 'string' ? base64ToBytes(signature) : signature;
  const ok = bytes.length === FORM_LENGTH && bytes[0] === 0x30 && bytes[1] === 0x44 &&
    bytes[2] === 0x1a && bytes[3] === 0x20 && bytes[36] === 0x1a && bytes[37] === 0x20;
  if (!ok) throw new TypeError('not a 70-byte signature of the form 30 44 1A 20 r 1A 20 s');
  return { r: hexEncode(bytes.subarray(4, 36)), s: hexEncode(bytes.subarray(38, 70)) };
}

// A DER INTEGER of an unsigned big-endian value: leading zeros dropped, one
// zero put back in front of a top bit that is set.
function derInteger(hex) {
  const bytes = hexDecode(hex);
  if (!/^[0-9A-Fa-f]+$/.test(hex) || hex.length % 2 !== 0 || bytes.length > 32) {
    throw new TypeError('r and s must be hex texts of 1 to 32 bytes');
  }
  let i = 0;
  while (i < bytes.length - 1 && bytes[i] === 0) i++;
  const body = Array.from(bytes.subarray(i));
  if (body[0] & 0x80) body.unshift(0);
  return [0x02, body.length, ...body];
}

/** The DER ECDSA-Sig-Value of r and s (hex texts of at most 32 bytes each). */
export function signatureToDer(r, s) {
  const content = [...derInteger(r), ...derInteger(s)];
  return Uint8Array.from([0x30, content.length, ...content]);
}
