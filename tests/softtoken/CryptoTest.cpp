// SM2/SM3 helpers against the published example and against OpenSSL's own
// SM2 verification, and the PIN-derived protection of the data key.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstring>

#include "crypto/Sm2.h"
#include "crypto/Sm3.h"
#include "softtoken/CKeyVault.h"

namespace qal {
namespace {

// Takes two digits at a time, so "09F9" gives {0x09, 0xF9}. The bound i + 1 < size() ignores an
// odd last digit, and std::stoul throws on a pair that holds no number.
Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

// The signer example on the SM2 curve, ID "1234567812345678", message "message digest".
const Bytes kXA = Hex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020");
const Bytes kYA = Hex("CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
const Bytes kD = Hex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
// The value Sm2ComputeZ must yield for the default ID and (kXA, kYA). It is hashed ahead of
// kMessage to give kE.
const Bytes kZ = Hex("B2E14C5C79C6DF5B85F4FE7ED8DB7A262B9DA7E07CCB0EA9F4747B8CCDA8A4F3");
const Bytes kE = Hex("F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640");
const std::string kMessage = "message digest";

// Z goes in before the message; the other order gives another digest. The && chain stops at the
// first failing step, which also fails the test.
Bytes ComputeE(const Bytes& z, const std::string& message) {
  CSm3Hash hash;
  Bytes e(32);
  EXPECT_TRUE(hash.Init() && hash.Update(z.data(), z.size()) &&
              hash.Update(reinterpret_cast<const uint8_t*>(message.data()), message.size()) && hash.Final(e.data()));
  return e;
}

// OpenSSL's own SM2 verification of message under (x, y) and the default ID.
int OpenSslVerify(const Bytes& x, const Bytes& y, const std::string& message, const uint8_t* r, const uint8_t* s) {
  // 0x04 marks an uncompressed point: with 32-byte x and y the encoding is 1 + 32 + 32 = 65 bytes.
  Bytes pub{0x04};
  pub.insert(pub.end(), x.begin(), x.end());
  pub.insert(pub.end(), y.begin(), y.end());
  // The parameters point into pub instead of copying it, so pub must live until EVP_PKEY_fromdata
  // has returned. Length 0 lets OpenSSL measure the group name itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("SM2"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()), OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(kctx);
  EVP_PKEY_fromdata(kctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(kctx);
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes over both numbers, so ECDSA_SIG_free releases them. The raw 32-byte r and
  // s go through this object because EVP_DigestVerify expects a DER signature.
  ECDSA_SIG_set0(sig, BN_bin2bn(r, 32, nullptr), BN_bin2bn(s, 32, nullptr));
  unsigned char* der = nullptr;
  int derLen = i2d_ECDSA_SIG(sig, &der);
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  int rc = EVP_DigestVerifyInit_ex(mctx, &pctx, "SM3", nullptr, nullptr, pkey, nullptr);
  // The ID is hashed before the message, so it must be set between initialisation and
  // EVP_DigestVerify. pctx belongs to mctx and is not freed on its own.
  if (rc == 1) rc = EVP_PKEY_CTX_set1_id(pctx, kDefaultSignerId, 16);
  if (rc == 1)
    rc = EVP_DigestVerify(mctx, der, size_t(derLen), reinterpret_cast<const uint8_t*>(message.data()), message.size());
  EVP_MD_CTX_free(mctx);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  EVP_PKEY_free(pkey);
  return rc;
}

TEST(Sm2Test, SignerValueAndDigestMatchThePublishedExample) {
  uint8_t z[32];
  ASSERT_TRUE(Sm2ComputeZ(reinterpret_cast<const uint8_t*>(kDefaultSignerId), 16, kXA, kYA, z));
  EXPECT_EQ(Bytes(z, z + 32), kZ);
  // Starts from the constant kZ, not from z, so a fault in Sm2ComputeZ does not show up here as a
  // digest fault.
  EXPECT_EQ(ComputeE(kZ, kMessage), kE);
}

TEST(Sm2Test, PublicKeyOfTheExamplePrivateKey) {
  Bytes x, y;
  ASSERT_TRUE(Sm2PublicFromPrivate(kD, x, y));
  EXPECT_EQ(x, kXA);
  EXPECT_EQ(y, kYA);
}

// The signature is made over the finished digest kE, while OpenSSL gets only the message and
// derives Z and the digest itself. Both agree only if the helpers build the digest as OpenSSL
// does.
TEST(Sm2Test, SignatureOfTheDigestVerifiesWithOpenSslOverTheMessage) {
  uint8_t r[32], s[32];
  ASSERT_TRUE(Sm2SignDigest(kD, kE.data(), kE.size(), r, s));
  EXPECT_EQ(OpenSslVerify(kXA, kYA, kMessage, r, s), 1);
  EXPECT_EQ(Sm2VerifyDigest(kXA, kYA, kE.data(), kE.size(), r, s), 1);
  EXPECT_NE(OpenSslVerify(kXA, kYA, "message digesT", r, s), 1);
  // One flipped bit in r keeps the lengths valid, so the verifier must answer 0 for a signature
  // that does not match.
  r[31] ^= 1;
  EXPECT_EQ(Sm2VerifyDigest(kXA, kYA, kE.data(), kE.size(), r, s), 0);
}

// Zero is no valid private key. The 31-byte key would be in range as a number and is refused for
// its length alone.
TEST(Sm2Test, InvalidPrivateKeysAreRejected) {
  Bytes x, y;
  EXPECT_FALSE(Sm2PublicFromPrivate(Bytes(32, 0), x, y));
  EXPECT_FALSE(Sm2PublicFromPrivate(Bytes(32, 0xff), x, y));  // above the order
  EXPECT_FALSE(Sm2PublicFromPrivate(Bytes(31, 1), x, y));
}

TEST(Sm2Test, SelfSignedCertificateCarriesTheKeyAndVerifiesUnderTheDefaultId) {
  Bytes d, x, y, der, cx, cy, again;
  ASSERT_TRUE(Sm2GenerateKey(d, x, y));
  ASSERT_TRUE(Sm2MakeSelfSignedCertificate(d, "CN text", "Org", der));
  std::string err;
  ASSERT_TRUE(Sm2LoadCertificate(std::string(der.begin(), der.end()), again, cx, cy, err)) << err;
  EXPECT_EQ(cx, x);
  EXPECT_EQ(cy, y);
  // d2i_X509 moves the pointer it is given past the parsed bytes, so it works on a copy.
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, long(der.size()));
  ASSERT_NE(cert, nullptr);
  ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(kDefaultSignerId), 16);
  // The certificate takes ownership of id, and X509_free releases both. X509_verify needs the ID
  // set first, because it is part of what an SM2 certificate signature covers.
  X509_set0_distinguishing_id(cert, id);
  EXPECT_EQ(X509_verify(cert, X509_get0_pubkey(cert)), 1);
  X509_free(cert);
}

// The PIN is judged before the context: a wrong or empty PIN gives kWrong, while the right PIN
// with another context gets past that check and fails as kCorrupt.
TEST(KeyVaultTest, PinRecordOpensOnlyWithItsPinAndContext) {
  Bytes dataKey, out;
  ASSERT_TRUE(CKeyVault::NewDataKey(dataKey));
  CPinRecord rec;
  ASSERT_TRUE(CKeyVault::MakePinRecord("123456", dataKey, "ctx-a", rec, 1000));
  EXPECT_EQ(CKeyVault::OpenPinRecord("123456", rec, "ctx-a", out), EPinCheck::kOk);
  EXPECT_EQ(out, dataKey);
  EXPECT_EQ(CKeyVault::OpenPinRecord("123457", rec, "ctx-a", out), EPinCheck::kWrong);
  EXPECT_EQ(CKeyVault::OpenPinRecord("", rec, "ctx-a", out), EPinCheck::kWrong);
  // The right PIN on a key wrapped for another token or application does not open.
  EXPECT_EQ(CKeyVault::OpenPinRecord("123456", rec, "ctx-b", out), EPinCheck::kCorrupt);
  // Two records of one PIN differ (fresh salt), and neither holds the PIN.
  CPinRecord rec2;
  ASSERT_TRUE(CKeyVault::MakePinRecord("123456", dataKey, "ctx-a", rec2, 1000));
  EXPECT_NE(rec.m_vecVerifier, rec2.m_vecVerifier);
  EXPECT_NE(rec.m_vecWrappedKey, rec2.m_vecWrappedKey);
}

TEST(KeyVaultTest, SealedValuesDetectTampering) {
  Bytes key(32, 7), plain{1, 2, 3, 4}, sealed, out;
  ASSERT_TRUE(CKeyVault::Seal(key, plain, "ctx", sealed));
  ASSERT_TRUE(CKeyVault::Open(key, sealed, "ctx", out));
  EXPECT_EQ(out, plain);
  // Flips one bit in each byte in turn, so no position of the sealed form may go unchecked,
  // whatever that byte holds.
  for (size_t i = 0; i < sealed.size(); ++i) {
    Bytes bad = sealed;
    bad[i] ^= 0x01;
    EXPECT_FALSE(CKeyVault::Open(key, bad, "ctx", out)) << "byte " << i;
  }
  EXPECT_FALSE(CKeyVault::Open(key, Bytes(sealed.begin(), sealed.begin() + 20), "ctx", out));
  EXPECT_FALSE(CKeyVault::Open(Bytes(32, 8), sealed, "ctx", out));
  EXPECT_EQ(CKeyVault::Context("a|1:b", "c"), CKeyVault::Context("a|1:b", "c"));
  // Simply joining either pair with "|1:" would give the same text, a|1:b|1:c. The contexts must
  // still differ, or a value sealed for one pair of names would open for the other.
  EXPECT_NE(CKeyVault::Context("a", "b|1:c"), CKeyVault::Context("a|1:b", "c"));
}

}  // namespace
}  // namespace qal
