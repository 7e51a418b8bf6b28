// The SM2 check that a signature gets before it leaves the device layer
// (GM/T 0003 with SM3, signer value Z of GM/T 0009), independent of the
// vendor library: libraries differ in what they hash (some leave out Z), and
// a signature over another digest must never be reported as a success.
//
// Keys and signatures are the GM/T 0016 blobs: the 256-bit values sit
// right-aligned in their 64-byte fields. Stateless and thread-safe.
#pragma once

#include <cstddef>

#include "crypto/Sm3.h"
#include "device/SkfApi.h"

namespace qal {

// e = SM3(Z || data) with Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA):
// the digest that an SM2 signature by this key under this signer ID covers.
// False when the ID is longer than 8191 bytes or the hash fails.
[[nodiscard]] bool Sm2SignedDigest(const ECCPUBLICKEYBLOB& key, const char* pbId, size_t nIdLen,
                                   const BYTE* pbData, size_t nDataLen, BYTE (&digest)[kSm3DigestLen]);

// True when the blob's r and s are a valid SM2 signature of digest under key;
// false when they are not, or the key is not a point of the SM2 curve.
[[nodiscard]] bool Sm2VerifyDigest(const ECCPUBLICKEYBLOB& key, const BYTE (&digest)[kSm3DigestLen],
                                   const ECCSIGNATUREBLOB& signature);

}  // namespace qal
