// The 70-byte signature form and its DER ECDSA-Sig-Value counterpart.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { parseSignature, signatureToDer, bytesToBase64, hexEncode } from '../../src/index.js';

const form = (r, s) => Uint8Array.of(0x30, 0x44, 0x1a, 0x20, ...r, 0x1a, 0x20, ...s);
const filled = (first, rest) => Uint8Array.of(...first, ...new Uint8Array(32 - first.length).fill(rest));

test('r and s come out of the 70-byte form, from base64 or bytes', () => {
  const r = filled([0x80], 0x11);
  const s = filled([0x00, 0x00, 0x7f], 0x22);
  const expected = { r: hexEncode(r), s: hexEncode(s) };
  assert.deepEqual(parseSignature(form(r, s)), expected);
  const b64 = bytesToBase64(form(r, s));
  assert.equal(b64.length, 96);
  assert.deepEqual(parseSignature(b64), expected);
});

test('anything but the 70-byte form is refused', () => {
  const good = form(filled([1], 1), filled([2], 2));
  const cases = [good.subarray(0, 69), Uint8Array.of(...good, 0), Uint8Array.from(good, (b, i) => (i === 2 ? 0x02 : b)),
    Uint8Array.from(good, (b, i) => (i === 36 ? 0x02 : b)), 'not base64!'];
  for (const bad of cases) assert.throws(() => parseSignature(bad), TypeError);
});

test('DER INTEGERs: leading zeros dropped, a zero in front of a set top bit', () => {
  const cases = [
    // [r, s, DER]
    ['01', '7F', '300602010102017F'],
    ['80', '0080', '300802020080020200 80'.replace(/ /g, '')],
    ['0000000000000000000000000000000000000000000000000000000000000000', '01', '3006020100020101'],
    ['FF'.repeat(32), '11'.repeat(32), `3045022100${'FF'.repeat(32)}0220${'11'.repeat(32)}`],
  ];
  for (const [r, s, der] of cases) assert.equal(hexEncode(signatureToDer(r, s)), der, `${r} ${s}`);
  assert.throws(() => signatureToDer('', '01'), TypeError);
  assert.throws(() => signatureToDer('00'.repeat(33), '01'), TypeError);
});
