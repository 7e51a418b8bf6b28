// The blobs' values handed to crypto/: the 32-byte values sit right-aligned
// in the blobs' 64-byte fields.
#include "device/Sm2Check.h"

#include "crypto/Sm2.h"

namespace qal {
namespace {

constexpr size_t kFieldLen = sizeof(ECCPUBLICKEYBLOB::XCoordinate);

// The low 32 bytes of a 64-byte blob field: the value itself.
const BYTE* Value(const BYTE (&field)[kFieldLen]) { return field + kFieldLen - kSm2ValueLen; }

Bytes ValueBytes(const BYTE (&field)[kFieldLen]) { return Bytes(Value(field), Value(field) + kSm2ValueLen); }

}  // namespace

bool Sm2SignedDigest(const ECCPUBLICKEYBLOB& key, const char* pbId, size_t nIdLen, const BYTE* pbData,
                     size_t nDataLen, BYTE (&digest)[kSm3DigestLen]) {
  BYTE z[kSm3DigestLen];
  CSm3Hash hash;
  return Sm2ComputeZ(reinterpret_cast<const uint8_t*>(pbId), nIdLen, ValueBytes(key.XCoordinate),
                     ValueBytes(key.YCoordinate), z) &&
         hash.Init() && hash.Update(z, sizeof z) && hash.Update(pbData, nDataLen) && hash.Final(digest);
}

bool Sm2VerifyDigest(const ECCPUBLICKEYBLOB& key, const BYTE (&digest)[kSm3DigestLen],
                     const ECCSIGNATUREBLOB& signature) {
  return Sm2VerifyDigest(ValueBytes(key.XCoordinate), ValueBytes(key.YCoordinate), digest, kSm3DigestLen,
                         Value(signature.r), Value(signature.s)) == 1;
}

}  // namespace qal
