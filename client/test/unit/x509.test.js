// The certificate reader against OpenSSL's reading of the same SM2 certificates.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { parseCertificate, DerError } from '../../src/x509.js';
import { base64ToBytes } from '../../src/bytes.js';

const fixtures = ['sm2-cert-utf8.pem', 'sm2-cert-generalized.pem']
  .map((name) => fileURLToPath(new URL(`../fixtures/${name}`, import.meta.url)));
const derOf = (pem) => base64ToBytes(readFileSync(pem, 'utf8').replace(/-----[^-]+-----|\s/g, ''));

// OpenSSL's view: subject, issuer, serial and dates, names as "C=CN, O=...".
function opensslFields(pem) {
  const out = execFileSync('openssl', ['x509', '-in', pem, '-noout', '-subject', '-issuer', '-serial',
    '-startdate', '-enddate', '-nameopt', 'utf8,sep_comma_plus_space,-esc_msb'], { encoding: 'utf8', timeout: 10000 });
  return Object.fromEntries(out.trim().split('\n').map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
}

test('SM2 certificates read as OpenSSL reads them', () => {
  for (const pem of fixtures) {
    const cert = parseCertificate(derOf(pem));
    const ssl = opensslFields(pem);
    assert.equal(cert.subject.text, ssl.subject, pem);
    assert.equal(cert.issuer.text, ssl.issuer, pem);
    assert.equal(cert.serialNumber, ssl.serial, pem);
    assert.equal(cert.notBefore.getTime(), Date.parse(ssl.notBefore), pem);
    assert.equal(cert.notAfter.getTime(), Date.parse(ssl.notAfter), pem);
    assert.equal(cert.version, 3);
    assert.equal(cert.signatureAlgorithm.name, 'SM2-with-SM3');
    assert.deepEqual([cert.publicKey.algorithm, cert.publicKey.curve], ['id-ecPublicKey', 'SM2']);
    assert.equal(cert.publicKey.bytes.length, 65);
    assert.equal(cert.publicKey.bytes[0], 0x04);
  }
});

test('a certificate also reads from its base64 text, as "cerdata" carries it', () => {
  const text = readFileSync(fixtures[0], 'utf8').replace(/-----[^-]+-----|\s/g, '');
  assert.equal(parseCertificate(text).subject.attributes.find((a) => a.name === 'CN').value, 'Token 证书');
});

test('bytes that are no certificate are refused, not misread', () => {
  const der = derOf(fixtures[0]);
  const cases = [
    ['truncated', der.subarray(0, der.length - 1)],
    ['with bytes after it', Uint8Array.of(...der, 0)],
    ['a signature, not a certificate', Uint8Array.of(0x30, 0x44, 0x1a, 0x20, ...new Uint8Array(66))],
    ['empty', new Uint8Array(0)],
  ];
  for (const [name, bytes] of cases) assert.throws(() => parseCertificate(bytes), DerError, name);
});
