// DES against published vectors, and the channel cipher's keys, framing and
// hexadecimal reading.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createDes } from '../../src/des.js';
import {
  channelKeyOf, channelKeys, decipherText, encipherText, hexDecode, hexEncode, utf8,
} from '../../src/index.js';

// [key, plaintext, ciphertext]: the classic worked example, the FIPS 81 ECB
// example ("Now is the time for all "), NIST SP 800-17 known-answer entries
// (variable plaintext, variable key, S-box and permutation tables), and a key
// with every parity bit "wrong", which DES ignores.
const DES_VECTORS = [
  ['133457799BBCDFF1', '0123456789ABCDEF', '85E813540F0AB405'],
  ['0123456789ABCDEF', '4E6F772069732074', '3FA40E8A984D4815'],
  ['0123456789ABCDEF', '68652074696D6520', '6A271787AB8883F9'],
  ['0123456789ABCDEF', '666F7220616C6C20', '893D51EC4B563B53'],
  ['0101010101010101', '8000000000000000', '95F8A5E5DD31D900'],
  ['0101010101010101', '4000000000000000', 'DD7F121CA5015619'],
  ['0101010101010101', '0000000000000001', '166B40B44ABA4BD6'],
  ['8001010101010101', '0000000000000000', '95A8D72813DAA94D'],
  ['0101010101010102', '0000000000000000', '869EFD7F9F265A09'],
  ['7CA110454A1A6E57', '01A1D6D039776742', '690F5B0D9A26939B'],
  ['0131D9619DC1376E', '5CD54CA83DEF57DA', '7A389D10354BD271'],
  ['1046913489980131', '0000000000000000', '88D55E54F54C97B4'],
  ['0E329232EA6D0D73', '8787878787878787', '0000000000000000'],
];

test('DES enciphers and deciphers the published vectors', () => {
  for (const [key, plain, cipher] of DES_VECTORS) {
    const des = createDes(hexDecode(key));
    const block = hexDecode(plain);
    des.encryptBlock(block);
    assert.equal(hexEncode(block), cipher, `key ${key} plain ${plain}`);
    des.decryptBlock(block);
    assert.equal(hexEncode(block), plain, `key ${key} back`);
  }
});

test('DES ignores the parity bit of each key byte', () => {
  const a = hexDecode('0123456789ABCDEF');
  const b = a.map((x) => x ^ 1);
  const block = (key) => { const x = hexDecode('4E6F772069732074'); createDes(key).encryptBlock(x); return hexEncode(x); };
  assert.equal(block(b), block(a));
});

test('channel keys follow the local clock fields in ten-minute windows', () => {
  // [local time, current, previous, next]
  const cases = [
    [[2026, 12, 22, 16, 39, 59], '12221630', '12221620', '12221640'],
    [[2026, 12, 22, 16, 40, 0], '12221640', '12221630', '12221650'],
    [[2026, 1, 1, 0, 3, 0], '01010000', '12312350', '01010010'],
    [[2026, 12, 31, 23, 55, 0], '12312350', '12312340', '01010000'],
    [[2024, 2, 28, 23, 50, 0], '02282350', '02282340', '02290000'],
    [[2023, 2, 28, 23, 50, 0], '02282350', '02282340', '03010000'],
    [[2026, 7, 5, 9, 9, 9], '07050900', '07050850', '07050910'],
  ];
  for (const [[y, mo, d, h, mi, s], current, previous, next] of cases) {
    const date = new Date(y, mo - 1, d, h, mi, s);
    assert.equal(channelKeyOf(date), current);
    assert.deepEqual(channelKeys(date), [current, previous, next], `${date}`);
  }
});

test('framing: one block more than the text needs, 16 digits per block', () => {
  const cases = [['', 16], ['12345678', 32], ['123456789', 48], ['unknown stream', 48], ['x'.repeat(6672), 16 * 835]];
  for (const [plain, digits] of cases) {
    const transport = encipherText(plain, '12221630');
    assert.equal(transport.length, digits, `"${plain.slice(0, 20)}"`);
    assert.match(transport, /^[0-9A-F]+$/);
    assert.equal(utf8(decipherText(transport, '12221630')), plain);
  }
});

test('texts are bytes: strings go as UTF-8, a zero byte ends the deciphered text', () => {
  const transport = encipherText('签名 ü', '03010000');
  assert.deepEqual(decipherText(transport, '03010000'), new TextEncoder().encode('签名 ü'));
  const gbk = Uint8Array.of(0xc7, 0xa9, 0xc3, 0xfb, 0x00, 0x41);
  assert.deepEqual(decipherText(encipherText(gbk, '03010000'), '03010000'), gbk.subarray(0, 4));
});

test('a transport text reads alike in either letter case; a wrong key gives other bytes', () => {
  const transport = encipherText('{"funname":"usbkey"}', '12221630');
  assert.equal(utf8(decipherText(transport.toLowerCase(), '12221630')), '{"funname":"usbkey"}');
  assert.notEqual(utf8(decipherText(transport, '12221640')), '{"funname":"usbkey"}');
});

test('hexDecode reads every text as the service does', () => {
  const cases = [
    ['', ''], ['00ff', '00FF'], ['AbCd', 'ABCD'], ['ABC', 'ABCC'],
    ['1G', '10'], ['G1', '01'], ['-5', '05'], ['5-', '55'], ['zz', '33'],
  ];
  for (const [text, bytes] of cases) assert.equal(hexEncode(hexDecode(text)), bytes, `"${text}"`);
});
