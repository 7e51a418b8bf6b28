// The real SM2/SM3 arithmetic of the test SKF library (OpenSSL), so that by
// default it signs the way the standard says: one fixed key pair, the
// signer value Z from the ID and key a caller passes, signatures over a given
// digest. Internal to the library.
#pragma once

#include <string>

#include "device/SkfApi.h"

namespace qal::testskf {

// The public half of the library's one signing key, as a GM/T 0016 blob.
const ECCPUBLICKEYBLOB& SigningPublicKey();

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) for the key in blob;
// the curve values come from OpenSSL's SM2 group.
std::string SignerValue(const ECCPUBLICKEYBLOB& key, const std::string& strId);

// SM3 of strPrefix followed by the data, into 32 bytes.
void Sm3(const std::string& strPrefix, const BYTE* pbData, ULONG ulLen, BYTE (&digest)[32]);

// Signs the digest as it is with the signing key; false when OpenSSL fails.
bool SignDigest(const BYTE* pbDigest, ULONG ulLen, ECCSIGNATUREBLOB& signature);

}  // namespace qal::testskf
