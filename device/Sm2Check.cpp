#include "device/Sm2Check.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <utility>

namespace qal {
namespace {

constexpr size_t kValueLen = 32;
constexpr size_t kFieldLen = sizeof(ECCPUBLICKEYBLOB::XCoordinate);

// The curve coefficients a and b and the base point G of the SM2 curve
// (GM/T 0003.5), in the order that Z hashes them.
constexpr BYTE kCurveParams[4 * kValueLen] = {
    // a
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC,
    // b
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93,
    // xG
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7,
    // yG
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0,
};

struct CMdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct CPkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CPkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CSigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
struct CBytesFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

// The low 32 bytes of a 64-byte blob field: the value itself.
const BYTE* Value(const BYTE (&field)[kFieldLen]) { return field + kFieldLen - kValueLen; }

// SM3 over the pieces, in order, into digest.
bool Sm3(std::initializer_list<std::pair<const void*, size_t>> pieces, BYTE (&digest)[kSm3DigestLen]) {
  std::unique_ptr<EVP_MD_CTX, CMdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr) != 1) return false;
  for (const auto& [pData, nLen] : pieces) {
    if (nLen != 0 && EVP_DigestUpdate(ctx.get(), pData, nLen) != 1) return false;
  }
  unsigned int nOut = 0;
  return EVP_DigestFinal_ex(ctx.get(), digest, &nOut) == 1 && nOut == kSm3DigestLen;
}

// The public key as an OpenSSL key of type SM2; null when it is not on the curve.
std::unique_ptr<EVP_PKEY, CPkeyFree> PublicKey(const ECCPUBLICKEYBLOB& key) {
  BYTE point[1 + 2 * kValueLen];
  point[0] = 0x04;  // uncompressed
  std::copy_n(Value(key.XCoordinate), kValueLen, point + 1);
  std::copy_n(Value(key.YCoordinate), kValueLen, point + 1 + kValueLen);
  char szGroup[] = SN_sm2;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, szGroup, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point)),
      OSSL_PARAM_construct_end(),
  };
  std::unique_ptr<EVP_PKEY_CTX, CPkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY* pKey = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &pKey, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return nullptr;
  }
  return std::unique_ptr<EVP_PKEY, CPkeyFree>(pKey);
}

// r and s as the DER SEQUENCE that OpenSSL verifies; empty on failure.
std::unique_ptr<unsigned char, CBytesFree> DerSignature(const ECCSIGNATUREBLOB& signature, int& nLen) {
  std::unique_ptr<ECDSA_SIG, CSigFree> sig(ECDSA_SIG_new());
  BIGNUM* pR = BN_bin2bn(Value(signature.r), kValueLen, nullptr);
  BIGNUM* pS = BN_bin2bn(Value(signature.s), kValueLen, nullptr);
  if (!sig || !pR || !pS || ECDSA_SIG_set0(sig.get(), pR, pS) != 1) {
    BN_free(pR);
    BN_free(pS);
    return nullptr;
  }
  unsigned char* pDer = nullptr;
  nLen = i2d_ECDSA_SIG(sig.get(), &pDer);
  return std::unique_ptr<unsigned char, CBytesFree>(nLen > 0 ? pDer : nullptr);
}

}  // namespace

bool Sm2SignedDigest(const ECCPUBLICKEYBLOB& key, const char* pbId, size_t nIdLen, const BYTE* pbData,
                     size_t nDataLen, BYTE (&digest)[kSm3DigestLen]) {
  if (nIdLen > 8191) return false;  // ENTL is the ID's length in bits, in 16 bits
  const BYTE entl[2] = {static_cast<BYTE>(nIdLen * 8 >> 8), static_cast<BYTE>(nIdLen * 8)};
  BYTE z[kSm3DigestLen];
  return Sm3({{entl, sizeof(entl)},
              {pbId, nIdLen},
              {kCurveParams, sizeof(kCurveParams)},
              {Value(key.XCoordinate), kValueLen},
              {Value(key.YCoordinate), kValueLen}},
             z) &&
         Sm3({{z, sizeof(z)}, {pbData, nDataLen}}, digest);
}

bool Sm2VerifyDigest(const ECCPUBLICKEYBLOB& key, const BYTE (&digest)[kSm3DigestLen],
                     const ECCSIGNATUREBLOB& signature) {
  auto pKey = PublicKey(key);
  int nDerLen = 0;
  auto pDer = DerSignature(signature, nDerLen);
  if (!pKey || !pDer) return false;
  // An SM2 key's plain verification takes the digest e as it is.
  std::unique_ptr<EVP_PKEY_CTX, CPkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pKey.get(), nullptr));
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), pDer.get(), static_cast<size_t>(nDerLen), digest, kSm3DigestLen) == 1;
}

}  // namespace qal
