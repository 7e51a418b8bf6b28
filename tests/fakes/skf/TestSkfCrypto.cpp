#include "tests/fakes/skf/TestSkfCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace qal::testskf {
namespace {

template <class T, void (*F)(T*)>
struct CFree {
  void operator()(T* p) const { F(p); }
};
template <class T, void (*F)(T*)>
using Owned = std::unique_ptr<T, CFree<T, F>>;

// The fixed private scalar: well below the group order.
std::vector<BYTE> PrivateScalar() {
  std::vector<BYTE> d(32);
  for (int i = 0; i < 32; ++i) d[i] = static_cast<BYTE>(0x05 + i * 37);
  return d;
}

std::string Bytes32(const BIGNUM* bn) {
  std::string str(32, '\0');
  if (BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(str.data()), 32) != 32) throw std::runtime_error("bn");
  return str;
}

struct CKey {
  ECCPUBLICKEYBLOB blob{};
  std::string strPoint;  // 04 || X || Y
  Owned<EVP_PKEY, EVP_PKEY_free> pkey;
};

CKey MakeKey() {
  CKey key;
  Owned<EC_GROUP, EC_GROUP_free> group(EC_GROUP_new_by_curve_name(NID_sm2));
  Owned<BIGNUM, BN_free> d(BN_bin2bn(PrivateScalar().data(), 32, nullptr));
  Owned<EC_POINT, EC_POINT_free> point(EC_POINT_new(group.get()));
  Owned<BIGNUM, BN_free> x(BN_new()), y(BN_new());
  if (EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, nullptr) != 1 ||
      EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), y.get(), nullptr) != 1)
    throw std::runtime_error("test SKF library: no key");
  std::string strX = Bytes32(x.get()), strY = Bytes32(y.get());
  key.blob.BitLen = 256;
  std::memcpy(key.blob.XCoordinate + 32, strX.data(), 32);
  std::memcpy(key.blob.YCoordinate + 32, strY.data(), 32);
  key.strPoint = '\x04' + strX + strY;

  Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> bld(OSSL_PARAM_BLD_new());
  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_sm2, 0);
  OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, key.strPoint.data(), key.strPoint.size());
  OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get());
  Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(bld.get()));
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEYPAIR, params.get()) != 1)
    throw std::runtime_error("test SKF library: no key");
  key.pkey.reset(pkey);
  return key;
}

const CKey& Key() {
  static const CKey s_key = MakeKey();
  return s_key;
}

// a || b || xG || yG of the SM2 curve.
std::string CurveValues() {
  Owned<EC_GROUP, EC_GROUP_free> group(EC_GROUP_new_by_curve_name(NID_sm2));
  Owned<BIGNUM, BN_free> p(BN_new()), a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
  EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), nullptr);
  EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()), gx.get(), gy.get(), nullptr);
  return Bytes32(a.get()) + Bytes32(b.get()) + Bytes32(gx.get()) + Bytes32(gy.get());
}

}  // namespace

const ECCPUBLICKEYBLOB& SigningPublicKey() { return Key().blob; }

std::string SignerValue(const ECCPUBLICKEYBLOB& key, const std::string& strId) {
  static const std::string s_strCurve = CurveValues();
  const size_t nBits = strId.size() * 8;
  std::string strInput;
  strInput += static_cast<char>(nBits >> 8 & 0xFF);
  strInput += static_cast<char>(nBits & 0xFF);
  strInput += strId + s_strCurve;
  strInput.append(reinterpret_cast<const char*>(key.XCoordinate + 32), 32);
  strInput.append(reinterpret_cast<const char*>(key.YCoordinate + 32), 32);
  BYTE z[32];
  Sm3(strInput, nullptr, 0, z);
  return std::string(reinterpret_cast<const char*>(z), 32);
}

void Sm3(const std::string& strPrefix, const BYTE* pbData, ULONG ulLen, BYTE (&digest)[32]) {
  Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
  unsigned int nLen = 0;
  if (EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), strPrefix.data(), strPrefix.size()) != 1 ||
      (ulLen != 0 && EVP_DigestUpdate(ctx.get(), pbData, ulLen) != 1) ||
      EVP_DigestFinal_ex(ctx.get(), digest, &nLen) != 1)
    throw std::runtime_error("test SKF library: SM3 failed");
}

bool SignDigest(const BYTE* pbDigest, ULONG ulLen, ECCSIGNATUREBLOB& signature) {
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, Key().pkey.get(), nullptr));
  unsigned char der[80];
  size_t nDer = sizeof(der);
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), der, &nDer, pbDigest, ulLen) != 1)
    return false;
  const unsigned char* p = der;
  Owned<ECDSA_SIG, ECDSA_SIG_free> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(nDer)));
  if (!sig) return false;
  std::memset(&signature, 0, sizeof(signature));
  return BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), signature.r + 32, 32) == 32 &&
         BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), signature.s + 32, 32) == 32;
}

}  // namespace qal::testskf
