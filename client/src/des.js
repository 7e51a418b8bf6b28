// Single DES (FIPS 46-3) on 8-byte blocks, both directions.
//
// The eight key bytes are used as they stand: DES ignores the low bit of each
// byte, so no parity adjustment is made or checked. createDes(key) returns an
// object whose encryptBlock / decryptBlock work in place on 8 bytes of a
// Uint8Array at a given offset. No state is shared between objects.

const IP = [
  58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
  57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
];

const FP = [
  40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
  38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
  36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
  34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9, 49, 17, 57, 25,
];

const PC1 = [
  57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
  10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
  63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
  14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4,
];

const PC2 = [
  14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
  23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
  41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
  44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
];

const SHIFTS = [1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1];

const P = [
  16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
  2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25,
];

const S = [
  [14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
    0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
    4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
    15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13],
  [15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
    3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
    0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
    13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9],
  [10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
    13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
    13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
    1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12],
  [7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
    13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
    10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
    3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14],
  [2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
    14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
    4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
    11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3],
  [12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
    10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
    9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
    4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13],
  [4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
    13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
    1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
    6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12],
  [13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
    1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
    7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
    2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11],
];

// The bits that table picks (1-based positions) from a source read bit by bit
// through get(0-based position).
function permute(get, table) {
  const out = new Uint8Array(table.length);
  for (let i = 0; i < table.length; i++) out[i] = get(table[i] - 1);
  return out;
}

function bitsToUint32(bits, from) {
  let v = 0;
  for (let i = 0; i < 32; i++) v = (v << 1) | bits[from + i];
  return v >>> 0;
}

// SP[i][v]: the output of S-box i for the six input bits v, already placed
// at its four bit positions and passed through P.
const SP = S.map((box, i) => {
  const table = new Uint32Array(64);
  for (let v = 0; v < 64; v++) {
    const row = ((v >> 4) & 2) | (v & 1);
    const col = (v >> 1) & 15;
    const nibble = box[row * 16 + col];
    const pre = nibble << (28 - 4 * i);
    const bits = permute((k) => (pre >>> (31 - k)) & 1, P);
    table[v] = bitsToUint32(bits, 0);
  }
  return table;
});

// Sixteen round keys of eight six-bit groups each.
function keySchedule(key) {
  const cd = permute((k) => (key[k >> 3] >> (7 - (k & 7))) & 1, PC1);
  let c = Array.from(cd.subarray(0, 28));
  let d = Array.from(cd.subarray(28, 56));
  const rounds = [];
  for (const shift of SHIFTS) {
    c = c.slice(shift).concat(c.slice(0, shift));
    d = d.slice(shift).concat(d.slice(0, shift));
    const both = c.concat(d);
    const k = permute((i) => both[i], PC2);
    const groups = new Uint8Array(8);
    for (let g = 0; g < 8; g++) {
      let v = 0;
      for (let j = 0; j < 6; j++) v = (v << 1) | k[g * 6 + j];
      groups[g] = v;
    }
    rounds.push(groups);
  }
  return rounds;
}

// The Feistel function of one round: expansion, key mixing, S-boxes, P.
function feistel(r, groups) {
  let out = 0;
  for (let g = 0; g < 8; g++) {
    // Expansion group g takes bits 4g .. 4g + 5 of R (1-based, wrapping 0 -> 32, 33 -> 1).
    let six = 0;
    for (let j = 0; j < 6; j++) {
      let n = 4 * g + j;
      if (n === 0) n = 32;
      else if (n === 33) n = 1;
      six = (six << 1) | ((r >>> (32 - n)) & 1);
    }
    out |= SP[g][six ^ groups[g]];
  }
  return out >>> 0;
}

function cryptBlock(rounds, block, offset, decrypt) {
  const get = (k) => (block[offset + (k >> 3)] >> (7 - (k & 7))) & 1;
  const ip = permute(get, IP);
  let l = bitsToUint32(ip, 0);
  let r = bitsToUint32(ip, 32);
  for (let i = 0; i < 16; i++) {
    const groups = rounds[decrypt ? 15 - i : i];
    const next = (l ^ feistel(r, groups)) >>> 0;
    l = r;
    r = next;
  }
  // Pre-output is R16 L16.
  const pre = (k) => (k < 32 ? (r >>> (31 - k)) & 1 : (l >>> (63 - k)) & 1);
  const out = permute(pre, FP);
  for (let b = 0; b < 8; b++) {
    let v = 0;
    for (let j = 0; j < 8; j++) v = (v << 1) | out[b * 8 + j];
    block[offset + b] = v;
  }
}

/**
 * A DES cipher keyed with the first 8 bytes of `key` (a Uint8Array).
 * @param {Uint8Array} key
 * @returns {{encryptBlock(buf: Uint8Array, offset?: number): void,
 *            decryptBlock(buf: Uint8Array, offset?: number): void, blockSize: number}}
 */
export function createDes(key) {
  if (!(key instanceof Uint8Array) || key.length < 8) {
    throw new TypeError('DES key must be a Uint8Array of at least 8 bytes');
  }
  const rounds = keySchedule(key.subarray(0, 8));
  return {
    blockSize: 8,
    encryptBlock(buf, offset = 0) { cryptBlock(rounds, buf, offset, false); },
    decryptBlock(buf, offset = 0) { cryptBlock(rounds, buf, offset, true); },
  };
}
