// A small DER reader and the X.509 certificate fields a page shows: subject,
// issuer, validity, serial number, algorithms and the public key (SM2 keys
// and certificates included). It reads; it checks no signature.

import { base64ToBytes, latin1, utf8 } from './bytes.js';
import { hexEncode } from './hex.js';

export class DerError extends TypeError {}

/**
 * The element at `offset`: { tag, start, end, next } where start..end is the
 * content and next the offset after it. Only low tag numbers and definite
 * lengths (as DER has them) are read.
 */
export function readElement(bytes, offset = 0, limit = bytes.length) {
  if (offset + 2 > limit) throw new DerError(`truncated element at ${offset}`);
  const tag = bytes[offset];
  if ((tag & 0x1f) === 0x1f) throw new DerError(`high tag number at ${offset}`);
  let length = bytes[offset + 1];
  let start = offset + 2;
  if (length & 0x80) {
    const count = length & 0x7f;
    if (count === 0 || count > 4 || start + count > limit) throw new DerError(`bad length at ${offset}`);
    length = 0;
    for (let i = 0; i < count; i++) length = length * 256 + bytes[start + i];
    start += count;
  }
  const end = start + length;
  if (end > limit) throw new DerError(`element at ${offset} runs past its container`);
  return { tag, start, end, next: end };
}

/** The elements inside a constructed element, in order. */
export function children(bytes, element) {
  const list = [];
  for (let at = element.start; at < element.end;) {
    const child = readElement(bytes, at, element.end);
    list.push(child);
    at = child.next;
  }
  return list;
}

function expectTag(element, tag, what) {
  if (element?.tag !== tag) {
    throw new DerError(`expected ${what} (tag 0x${tag.toString(16)}), got ${element ? `0x${element.tag.toString(16)}` : 'nothing'}`);
  }
  return element;
}

/** The dotted text of an OBJECT IDENTIFIER's content. */
export function oidText(content) {
  const arcs = [];
  let value = 0;
  for (const b of content) {
    value = value * 128 + (b & 0x7f);
    if (!(b & 0x80)) {
      if (arcs.length === 0) {
        const first = value < 80 ? Math.floor(value / 40) : 2;
        arcs.push(first, value - first * 40);
      } else {
        arcs.push(value);
      }
      value = 0;
    }
  }
  return arcs.join('.');
}

const OID_NAMES = {
  '2.5.4.3': 'CN', '2.5.4.4': 'SN', '2.5.4.5': 'serialNumber', '2.5.4.6': 'C', '2.5.4.7': 'L',
  '2.5.4.8': 'ST', '2.5.4.9': 'street', '2.5.4.10': 'O', '2.5.4.11': 'OU', '2.5.4.12': 'title',
  '2.5.4.42': 'GN', '1.2.840.113549.1.9.1': 'emailAddress',
  '0.9.2342.19200300.100.1.1': 'UID', '0.9.2342.19200300.100.1.25': 'DC',
  '1.2.156.10197.1.501': 'SM2-with-SM3', '1.2.156.10197.1.301': 'SM2',
  '1.2.840.10045.2.1': 'id-ecPublicKey', '1.2.840.10045.4.3.2': 'ecdsa-with-SHA256',
  '1.2.840.10045.3.1.7': 'prime256v1', '1.2.840.113549.1.1.1': 'rsaEncryption',
  '1.2.840.113549.1.1.11': 'sha256WithRSAEncryption',
};

/** A short name for an OID ("CN", "SM2-with-SM3"), or the OID itself. */
export function oidName(oid) {
  return OID_NAMES[oid] ?? oid;
}

function utf16be(content) {
  let s = '';
  for (let i = 0; i + 1 < content.length; i += 2) s += String.fromCharCode((content[i] << 8) | content[i + 1]);
  return s;
}

function utf32be(content) {
  let s = '';
  for (let i = 0; i + 3 < content.length; i += 4) {
    s += String.fromCodePoint(((content[i] << 24) | (content[i + 1] << 16) | (content[i + 2] << 8) | content[i + 3]) >>> 0);
  }
  return s;
}

// The text of a directory string of any of the usual string types.
function stringValue(bytes, element) {
  const content = bytes.subarray(element.start, element.end);
  switch (element.tag) {
    case 0x0c: return utf8(content); // UTF8String
    case 0x1e: return utf16be(content); // BMPString
    case 0x1c: return utf32be(content); // UniversalString
    case 0x12: case 0x13: case 0x14: case 0x16: case 0x1a: return latin1(content);
    default: return hexEncode(content);
  }
}

/**
 * A Name: { attributes: [{ oid, name, value }], text } with the attributes in
 * certificate order and text as "C=CN, O=..., CN=...".
 */
export function readName(bytes, element) {
  expectTag(element, 0x30, 'Name');
  const attributes = [];
  for (const rdn of children(bytes, element)) {
    expectTag(rdn, 0x31, 'RelativeDistinguishedName');
    for (const pair of children(bytes, rdn)) {
      const [type, value] = children(bytes, expectTag(pair, 0x30, 'AttributeTypeAndValue'));
      const oid = oidText(bytes.subarray(expectTag(type, 0x06, 'attribute type').start, type.end));
      attributes.push({ oid, name: oidName(oid), value: stringValue(bytes, value) });
    }
  }
  return { attributes, text: attributes.map((a) => `${a.name}=${a.value}`).join(', ') };
}

/** A UTCTime or GeneralizedTime ("...Z") as a Date. */
export function readTime(bytes, element) {
  const text = latin1(bytes.subarray(element.start, element.end));
  let m;
  if (element.tag === 0x17 && (m = /^(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})Z$/.exec(text))) {
    const yy = Number(m[1]);
    m[1] = String(yy < 50 ? 2000 + yy : 1900 + yy);
  } else if (element.tag === 0x18 && (m = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})Z$/.exec(text))) {
    // GeneralizedTime, whole seconds in UTC as DER has it
  } else {
    throw new DerError(`unsupported time "${text}"`);
  }
  const [, y, mo, d, h, mi, s] = m.map(Number);
  return new Date(Date.UTC(y, mo - 1, d, h, mi, s));
}

function readAlgorithm(bytes, element) {
  const [idElement, param] = children(bytes, expectTag(element, 0x30, 'AlgorithmIdentifier'));
  const oid = oidText(bytes.subarray(expectTag(idElement, 0x06, 'algorithm').start, idElement.end));
  const parameter = param?.tag === 0x06 ? oidText(bytes.subarray(param.start, param.end)) : null;
  return { oid, name: oidName(oid), parameter };
}

// The serial number's hex digits as the value reads: without the zero byte
// that DER puts in front of a top bit that is set.
function serialHex(content) {
  const trimmed = content.length > 1 && content[0] === 0 ? content.subarray(1) : content;
  return hexEncode(trimmed);
}

/**
 * Reads a certificate from its DER bytes or base64 text:
 * { version, serialNumber (hex), signatureAlgorithm, issuer, subject,
 *   notBefore, notAfter (Dates), publicKey: { algorithm, curve, bytes } }.
 * Throws a DerError when the bytes are not a certificate.
 */
export function parseCertificate(input) {
  const bytes = typeof input === 'string' ? base64ToBytes(input) : input;
  const cert = expectTag(readElement(bytes, 0), 0x30, 'Certificate');
  if (cert.end !== bytes.length) throw new DerError('bytes after the certificate');
  const [tbs, outerAlgorithm] = children(bytes, cert);
  const fields = children(bytes, expectTag(tbs, 0x30, 'TBSCertificate'));
  let version = 1;
  if (fields[0]?.tag === 0xa0) {
    const [v] = children(bytes, fields.shift());
    version = bytes[expectTag(v, 0x02, 'version').start] + 1;
  }
  const [serial, , issuer, validity, subject, spki] = fields;
  const [notBefore, notAfter] = children(bytes, expectTag(validity, 0x30, 'Validity'));
  const [keyAlgorithm, keyBits] = children(bytes, expectTag(spki, 0x30, 'SubjectPublicKeyInfo'));
  const algorithm = readAlgorithm(bytes, keyAlgorithm);
  expectTag(keyBits, 0x03, 'subjectPublicKey');
  return {
    version,
    serialNumber: serialHex(bytes.subarray(expectTag(serial, 0x02, 'serialNumber').start, serial.end)),
    signatureAlgorithm: readAlgorithm(bytes, outerAlgorithm),
    issuer: readName(bytes, issuer),
    subject: readName(bytes, subject),
    notBefore: readTime(bytes, notBefore),
    notAfter: readTime(bytes, notAfter),
    publicKey: {
      algorithm: algorithm.name,
      curve: algorithm.parameter ? oidName(algorithm.parameter) : null,
      bytes: bytes.slice(keyBits.start + 1, keyBits.end),
    },
  };
}
