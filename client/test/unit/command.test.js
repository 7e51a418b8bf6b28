// The command text: JSON of string members whose bytes reach the service as given.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { encodeCommand, latin1, bytesOfLatin1 } from '../../src/index.js';

test('members are JSON strings: escapes where JSON needs them, every other byte as it stands', () => {
  const cases = [
    ['plain', 'usbkey', '"usbkey"'],
    ['quote and backslash', 'a"b\\c', '"a\\"b\\\\c"'],
    ['control bytes', '\n\t\x01\x00', '"\\u000a\\u0009\\u0001\\u0000"'],
    ['UTF-8 of a string', '签', `"${latin1(new TextEncoder().encode('签'))}"`],
    ['bytes as given', Uint8Array.of(0xc7, 0xa9, 0x5c), '"\xc7\xa9\\\\"'],
  ];
  for (const [name, value, json] of cases) {
    assert.equal(latin1(encodeCommand({ funname: value })), `{"funname":${json}}`, name);
  }
});

test('a JSON reader gets back the bytes of every member', () => {
  const members = { funname: 'getsig', signsrc: 'x"y\\z\r\n签名', sserial: Uint8Array.of(0xc7, 0xa9, 0x22, 0x1f) };
  const parsed = JSON.parse(latin1(encodeCommand(members)));
  assert.deepEqual(Object.keys(parsed), ['funname', 'signsrc', 'sserial']);
  assert.deepEqual(bytesOfLatin1(parsed.signsrc), new TextEncoder().encode(members.signsrc));
  assert.deepEqual(bytesOfLatin1(parsed.sserial), members.sserial);
});
