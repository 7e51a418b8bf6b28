// SM2 with OpenSSL 3: key pairs on the SM2 curve, the GM/T 0009 signer value
// Z, signatures over a given 32-byte digest, certificates. Keys travel as
// plain bytes: the private scalar d and the public X and Y, 32 bytes each,
// big-endian; so do a signature's r and s.
//
// Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Bytes.h"

namespace qal {

// The default signer ID of GM/T 0009.
inline constexpr char kDefaultSignerId[] = "1234567812345678";

// The length of each of d, x, y, r and s.
inline constexpr size_t kSm2ValueLen = 32;

// A fresh key pair. False when OpenSSL fails.
[[nodiscard]] bool Sm2GenerateKey(Bytes& d, Bytes& x, Bytes& y);

// The public point of d; false when d is not a valid private key.
[[nodiscard]] bool Sm2PublicFromPrivate(const Bytes& d, Bytes& x, Bytes& y);

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA) into z (32 bytes).
// False when the ID is longer than 8191 bytes or OpenSSL fails.
[[nodiscard]] bool Sm2ComputeZ(const uint8_t* id, size_t idLen, const Bytes& x, const Bytes& y, uint8_t* z);

// Signs the 32-byte digest as it is (no further hashing); r and s get 32 bytes each.
[[nodiscard]] bool Sm2SignDigest(const Bytes& d, const uint8_t* digest, size_t digestLen, uint8_t* r, uint8_t* s);

// 1 when (r, s) is a valid signature of digest under (x, y), 0 when it is
// not, -1 when the key is not on the curve or OpenSSL fails.
int Sm2VerifyDigest(const Bytes& x, const Bytes& y, const uint8_t* digest, size_t digestLen, const uint8_t* r,
                    const uint8_t* s);

// A self-signed X.509 v3 certificate (DER) for the key d, SM2 with SM3 under
// the default signer ID, with subject and issuer CN=strCommonName, O=strOrg.
[[nodiscard]] bool Sm2MakeSelfSignedCertificate(const Bytes& d, const std::string& strCommonName,
                                                const std::string& strOrg, Bytes& der);

// Reads an SM2 private key from PEM (PKCS#8 or "EC PRIVATE KEY" on the SM2
// curve). False, with a reason in strError, for anything else.
[[nodiscard]] bool Sm2LoadPrivateKeyPem(const std::string& pem, Bytes& d, std::string& strError);

// Reads a certificate (PEM or DER) whose key is on the SM2 curve; der gets
// its DER form and x, y its public key.
[[nodiscard]] bool Sm2LoadCertificate(const std::string& data, Bytes& der, Bytes& x, Bytes& y,
                                      std::string& strError);

}  // namespace qal
