#include "crypto/Sm2.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "crypto/OsslPtr.h"
#include "crypto/Sm3.h"

namespace qal {
namespace {

using BnPtr = OsslPtr<BIGNUM, BN_clear_free>;
using BnCtxPtr = OsslPtr<BN_CTX, BN_CTX_free>;
using GroupPtr = OsslPtr<EC_GROUP, EC_GROUP_free>;
using PointPtr = OsslPtr<EC_POINT, EC_POINT_free>;
using PkeyPtr = OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using ParamBldPtr = OsslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = OsslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using SigPtr = OsslPtr<ECDSA_SIG, ECDSA_SIG_free>;
using X509Ptr = OsslPtr<X509, X509_free>;
using BioPtr = OsslPtr<BIO, BIO_free_all>;
using NamePtr = OsslPtr<X509_NAME, X509_NAME_free>;

constexpr size_t kCoordLen = kSm2ValueLen;

BnPtr ToBn(const Bytes& b) { return BnPtr(BN_bin2bn(b.data(), int(b.size()), nullptr)); }

bool ToBytes(const BIGNUM* bn, Bytes& out) {
  out.assign(kCoordLen, 0);
  return BN_bn2binpad(bn, out.data(), int(kCoordLen)) == int(kCoordLen);
}

GroupPtr Sm2Group() { return GroupPtr(EC_GROUP_new_by_curve_name(NID_sm2)); }

Bytes Uncompressed(const Bytes& x, const Bytes& y) {
  Bytes pub{0x04};
  pub.insert(pub.end(), x.begin(), x.end());
  pub.insert(pub.end(), y.begin(), y.end());
  return pub;
}

// An EVP_PKEY of type SM2 from raw parts; d may be empty for a public key.
PkeyPtr MakeKey(const Bytes& d, const Bytes& x, const Bytes& y) {
  if (x.size() != kCoordLen || y.size() != kCoordLen) return nullptr;
  Bytes pub = Uncompressed(x, y);
  BnPtr bnD = d.empty() ? nullptr : ToBn(d);
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_sm2, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()))
    return nullptr;
  if (bnD && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, bnD.get())) return nullptr;
  ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, bnD ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    return nullptr;
  return PkeyPtr(pkey);
}

PkeyPtr MakePrivateKey(const Bytes& d) {
  Bytes x, y;
  if (!Sm2PublicFromPrivate(d, x, y)) return nullptr;
  return MakeKey(d, x, y);
}

// True when pkey is an EC key on the SM2 curve (typed SM2 or EC).
bool IsSm2Curve(const EVP_PKEY* pkey) {
  char name[64] = {0};
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len) != 1) return false;
  return std::strcmp(name, SN_sm2) == 0;
}

bool PublicOf(const EVP_PKEY* pkey, Bytes& x, Bytes& y) {
  BIGNUM* bx = nullptr;
  BIGNUM* by = nullptr;
  bool ok = EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_EC_PUB_X, &bx) == 1 &&
            EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_EC_PUB_Y, &by) == 1 && ToBytes(bx, x) && ToBytes(by, y);
  BN_free(bx);
  BN_free(by);
  return ok;
}

bool AddNameEntry(X509_NAME* name, const char* field, const std::string& value) {
  if (value.empty()) return true;
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.data()),
                                    int(value.size()), -1, 0) == 1;
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

bool SignCertificate(X509* cert, EVP_PKEY* pkey) {
  MdCtxPtr mctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!mctx || EVP_DigestSignInit_ex(mctx.get(), &pctx, "SM3", nullptr, nullptr, pkey, nullptr) != 1) return false;
  if (EVP_PKEY_CTX_set1_id(pctx, kDefaultSignerId, std::strlen(kDefaultSignerId)) != 1) return false;
  return X509_sign_ctx(cert, mctx.get()) > 0;
}

// The curve coefficients a and b and the base point G of the SM2 curve, as
// Z hashes them (32 bytes each, in that order), read from OpenSSL once per
// process; empty when OpenSSL cannot give them.
Bytes ReadCurveParams() {
  GroupPtr group = Sm2Group();
  BnCtxPtr bnCtx(BN_CTX_new());
  BnPtr p(BN_new()), a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
  Bytes ba, bb, bgx, bgy;
  if (!group || !bnCtx || !p || !a || !b || !gx || !gy ||
      EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), bnCtx.get()) != 1 ||
      EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()), gx.get(), gy.get(),
                                      bnCtx.get()) != 1 ||
      !ToBytes(a.get(), ba) || !ToBytes(b.get(), bb) || !ToBytes(gx.get(), bgx) || !ToBytes(gy.get(), bgy))
    return Bytes();
  Bytes curve;
  for (const Bytes* part : {&ba, &bb, &bgx, &bgy}) curve.insert(curve.end(), part->begin(), part->end());
  return curve;
}

const Bytes& CurveParams() {
  static const Bytes s_curve = ReadCurveParams();
  return s_curve;
}

// pObject in DER through OpenSSL's i2d function of its type; false when it cannot be encoded.
template <typename T>
bool EncodeDer(int (*pfnI2d)(const T*, unsigned char**), const T* pObject, Bytes& der) {
  unsigned char* pDer = nullptr;
  const int nLen = pfnI2d(pObject, &pDer);
  if (nLen <= 0) return false;
  der.assign(pDer, pDer + nLen);
  OPENSSL_free(pDer);
  return true;
}

// r and s (32 bytes each) as the DER SEQUENCE that OpenSSL verifies.
bool DerSignature(const uint8_t* r, const uint8_t* s, Bytes& der) {
  SigPtr sig(ECDSA_SIG_new());
  BIGNUM* br = BN_bin2bn(r, int(kCoordLen), nullptr);
  BIGNUM* bs = BN_bin2bn(s, int(kCoordLen), nullptr);
  if (!sig || !br || !bs || ECDSA_SIG_set0(sig.get(), br, bs) != 1) {
    BN_free(br);
    BN_free(bs);
    return false;
  }
  return EncodeDer(&i2d_ECDSA_SIG, sig.get(), der);
}

}  // namespace

bool Sm2GenerateKey(Bytes& d, Bytes& x, Bytes& y) {
  PkeyPtr pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  BIGNUM* bd = nullptr;
  if (!pkey || EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &bd) != 1) return false;
  BnPtr owned(bd);
  return ToBytes(bd, d) && Sm2PublicFromPrivate(d, x, y);
}

bool Sm2PublicFromPrivate(const Bytes& d, Bytes& x, Bytes& y) {
  GroupPtr group = Sm2Group();
  BnCtxPtr bnCtx(BN_CTX_new());
  BnPtr bnD = ToBn(d);
  if (!group || !bnCtx || !bnD || d.size() != kCoordLen || BN_is_zero(bnD.get()) ||
      BN_cmp(bnD.get(), EC_GROUP_get0_order(group.get())) >= 0)
    return false;
  PointPtr point(EC_POINT_new(group.get()));
  BnPtr bx(BN_new()), by(BN_new());
  return point && bx && by &&
         EC_POINT_mul(group.get(), point.get(), bnD.get(), nullptr, nullptr, bnCtx.get()) == 1 &&
         EC_POINT_get_affine_coordinates(group.get(), point.get(), bx.get(), by.get(), bnCtx.get()) == 1 &&
         ToBytes(bx.get(), x) && ToBytes(by.get(), y);
}

bool Sm2ComputeZ(const uint8_t* id, size_t idLen, const Bytes& x, const Bytes& y, uint8_t* z) {
  if (idLen > 8191 || x.size() != kCoordLen || y.size() != kCoordLen || (idLen && !id)) return false;
  const Bytes& curve = CurveParams();
  if (curve.empty()) return false;
  const uint16_t entl = uint16_t(idLen * 8);
  const uint8_t entlBytes[2] = {uint8_t(entl >> 8), uint8_t(entl & 0xff)};
  CSm3Hash hash;
  return hash.Init() && hash.Update(entlBytes, 2) && hash.Update(id, idLen) && hash.Update(curve.data(), curve.size()) &&
         hash.Update(x.data(), kCoordLen) && hash.Update(y.data(), kCoordLen) && hash.Final(z);
}

bool Sm2SignDigest(const Bytes& d, const uint8_t* digest, size_t digestLen, uint8_t* r, uint8_t* s) {
  PkeyPtr pkey = MakePrivateKey(d);
  if (!pkey) return false;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  size_t sigLen = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &sigLen, digest, digestLen) != 1)
    return false;
  Bytes der(sigLen);
  if (EVP_PKEY_sign(ctx.get(), der.data(), &sigLen, digest, digestLen) != 1) return false;
  const unsigned char* p = der.data();
  SigPtr sig(d2i_ECDSA_SIG(nullptr, &p, long(sigLen)));
  if (!sig) return false;
  return BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), r, 32) == 32 &&
         BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), s, 32) == 32;
}

int Sm2VerifyDigest(const Bytes& x, const Bytes& y, const uint8_t* digest, size_t digestLen, const uint8_t* r,
                    const uint8_t* s) {
  PkeyPtr pkey = MakeKey(Bytes(), x, y);
  Bytes der;
  if (!pkey || !DerSignature(r, s, der)) return -1;
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  int rc = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 ? EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest, digestLen)
                                                        : -1;
  return rc == 1 ? 1 : (rc == 0 ? 0 : -1);
}

bool Sm2MakeSelfSignedCertificate(const Bytes& d, const std::string& strCommonName, const std::string& strOrg,
                                  Bytes& der) {
  PkeyPtr pkey = MakePrivateKey(d);
  X509Ptr cert(X509_new());
  NamePtr name(X509_NAME_new());
  BnPtr serial(BN_new());
  if (!pkey || !cert || !name || !serial || BN_rand(serial.get(), 63, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1)
    return false;
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600) ||
      !AddNameEntry(name.get(), "O", strOrg) || !AddNameEntry(name.get(), "CN", strCommonName) ||
      X509_set_subject_name(cert.get(), name.get()) != 1 || X509_set_issuer_name(cert.get(), name.get()) != 1 ||
      X509_set_pubkey(cert.get(), pkey.get()) != 1 || !AddExtension(cert.get(), NID_basic_constraints, "CA:FALSE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,nonRepudiation") ||
      !AddExtension(cert.get(), NID_subject_key_identifier, "hash") || !SignCertificate(cert.get(), pkey.get()))
    return false;
  return EncodeDer(&i2d_X509, cert.get(), der);
}

bool Sm2LoadPrivateKeyPem(const std::string& pem, Bytes& d, std::string& strError) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
  PkeyPtr pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!pkey) {
    strError = "not a PEM private key (an unencrypted SM2 key is needed)";
    return false;
  }
  if (!IsSm2Curve(pkey.get())) {
    strError = "the private key is not on the SM2 curve";
    return false;
  }
  BIGNUM* bd = nullptr;
  if (EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &bd) != 1) {
    strError = "the private key has no private part";
    return false;
  }
  BnPtr owned(bd);
  if (!ToBytes(bd, d)) {
    strError = "the private key has an invalid size";
    return false;
  }
  return true;
}

bool Sm2LoadCertificate(const std::string& data, Bytes& der, Bytes& x, Bytes& y, std::string& strError) {
  BioPtr bio(BIO_new_mem_buf(data.data(), int(data.size())));
  X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    cert.reset(d2i_X509(nullptr, &p, long(data.size())));
  }
  if (!cert) {
    strError = "not a certificate (PEM or DER)";
    return false;
  }
  EVP_PKEY* pub = X509_get0_pubkey(cert.get());
  if (!pub || !IsSm2Curve(pub) || !PublicOf(pub, x, y)) {
    strError = "the certificate's key is not an SM2 key";
    return false;
  }
  if (!EncodeDer(&i2d_X509, cert.get(), der)) {
    strError = "the certificate cannot be encoded";
    return false;
  }
  return true;
}

}  // namespace qal
