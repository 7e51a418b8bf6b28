// The client's channel cipher against the service's own: the vectors that
// the C++ program qal_client_vectors prints (run live when it is built,
// otherwise the committed copy of its output).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { channelKeys, decipherText, encipherText, hexDecode, hexEncode } from '../../src/index.js';

const committed = new URL('../fixtures/cipher-vectors.json', import.meta.url);

function liveGenerator() {
  if (process.env.QAL_CLIENT_VECTORS) return process.env.QAL_CLIENT_VECTORS;
  const build = process.env.QAL_BUILD_DIR;
  const candidate = build && join(build, 'tests', 'qal_client_vectors');
  return candidate && existsSync(candidate) ? candidate : null;
}

const sources = [['committed vectors', () => JSON.parse(readFileSync(committed, 'utf8'))]];
const generator = liveGenerator();
if (generator) {
  sources.push([`vectors from ${generator}`,
    () => JSON.parse(execFileSync(generator, { encoding: 'utf8', timeout: 30000 }))]);
}

for (const [label, load] of sources) {
  test(label, async (t) => {
    const vectors = load();

    await t.test('channel keys of local times', () => {
      for (const { time, current, previous } of vectors.keys) {
        const [y, mo, d, h, mi, s] = time;
        const keys = channelKeys(new Date(y, mo - 1, d, h, mi, s));
        assert.deepEqual(keys.slice(0, 2), [current, previous], `time ${time}`);
      }
    });

    await t.test('enciphering gives the same transport text', () => {
      for (const { key, plain, transport } of vectors.encipher) {
        assert.equal(encipherText(hexDecode(plain), key), transport, `plain ${plain}`);
      }
    });

    await t.test('deciphering a transport text the service made gives the plaintext up to its first zero', () => {
      for (const { key, plain, transport } of vectors.encipher) {
        const expected = hexDecode(plain);
        const zero = expected.indexOf(0);
        assert.equal(hexEncode(decipherText(transport, key)),
          hexEncode(zero < 0 ? expected : expected.subarray(0, zero)), `transport ${transport}`);
      }
    });

    await t.test('deciphering irregular transport texts matches the service', () => {
      for (const { key, transport, plain } of vectors.decipher) {
        assert.equal(hexEncode(decipherText(transport, key)), plain, `transport "${transport}"`);
      }
    });
  });
}
