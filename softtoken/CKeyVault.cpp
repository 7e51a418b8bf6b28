#include "softtoken/CKeyVault.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace qal {

namespace {

constexpr size_t kSaltLen = 16;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
constexpr size_t kHalf = 32;

struct CCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CCipherCtxFree>;

bool Derive(const std::string& pin, const Bytes& salt, uint32_t nIterations, Bytes& out) {
  out.assign(2 * kHalf, 0);
  return PKCS5_PBKDF2_HMAC(pin.data(), int(pin.size()), salt.data(), int(salt.size()), int(nIterations),
                           EVP_sha256(), int(out.size()), out.data()) == 1;
}

Bytes SecondHalf(const Bytes& derived) { return Bytes(derived.begin() + kHalf, derived.end()); }

}  // namespace

std::string CKeyVault::Context(const std::string& strSerial, const std::string& strApp,
                               const std::string& strContainer) {
  // Length-prefixed parts, so that no two different triples give one text.
  std::string out = "qal-softtoken/1";
  for (const std::string* part : {&strSerial, &strApp, &strContainer}) out += "|" + std::to_string(part->size()) + ":" + *part;
  return out;
}

void CKeyVault::Wipe(Bytes& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

void CKeyVault::Wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

bool CKeyVault::NewDataKey(Bytes& dataKey) {
  dataKey.assign(kDataKeyLen, 0);
  return RAND_bytes(dataKey.data(), int(dataKey.size())) == 1;
}

bool CKeyVault::Seal(const Bytes& key, const Bytes& plain, const std::string& context, Bytes& sealed) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  sealed.assign(kNonceLen + plain.size() + kTagLen, 0);
  int len = 0;
  if (!ctx || key.size() != 32 || RAND_bytes(sealed.data(), int(kNonceLen)) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(context.data()),
                        int(context.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), sealed.data() + kNonceLen, &len, plain.data(), int(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), sealed.data() + kNonceLen + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagLen),
                          sealed.data() + kNonceLen + plain.size()) != 1) {
    sealed.clear();
    return false;
  }
  return true;
}

bool CKeyVault::Open(const Bytes& key, const Bytes& sealed, const std::string& context, Bytes& plain) {
  if (key.size() != 32 || sealed.size() < kNonceLen + kTagLen) return false;
  const size_t n = sealed.size() - kNonceLen - kTagLen;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  Bytes out(n + 16, 0);
  Bytes tag(sealed.end() - kTagLen, sealed.end());
  int len = 0, fin = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(context.data()),
                              int(context.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data() + kNonceLen, int(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagLen), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) == 1;
  if (!ok) {
    Wipe(out);
    return false;
  }
  out.resize(size_t(len + fin));
  plain = std::move(out);
  return true;
}

bool CKeyVault::MakePinRecord(const std::string& pin, const Bytes& dataKey, const std::string& context,
                              CPinRecord& record, uint32_t nIterations) {
  CPinRecord fresh;
  fresh.m_nIterations = nIterations;
  fresh.m_vecSalt.assign(kSaltLen, 0);
  if (RAND_bytes(fresh.m_vecSalt.data(), int(kSaltLen)) != 1) return false;
  Bytes derived;
  if (!Derive(pin, fresh.m_vecSalt, nIterations, derived)) return false;
  fresh.m_vecVerifier.assign(derived.begin(), derived.begin() + kHalf);
  Bytes kek = SecondHalf(derived);
  Wipe(derived);
  bool ok = Seal(kek, dataKey, context, fresh.m_vecWrappedKey);
  Wipe(kek);
  if (ok) record = std::move(fresh);
  return ok;
}

EPinCheck CKeyVault::OpenPinRecord(const std::string& pin, const CPinRecord& record, const std::string& context,
                                   Bytes& dataKey) {
  Bytes derived;
  if (!Derive(pin, record.m_vecSalt, record.m_nIterations, derived)) return EPinCheck::Corrupt;
  bool match = record.m_vecVerifier.size() == kHalf && CRYPTO_memcmp(derived.data(), record.m_vecVerifier.data(), kHalf) == 0;
  if (!match) {
    Wipe(derived);
    return EPinCheck::Wrong;
  }
  Bytes kek = SecondHalf(derived);
  Wipe(derived);
  bool ok = Open(kek, record.m_vecWrappedKey, context, dataKey);
  Wipe(kek);
  return ok ? EPinCheck::Ok : EPinCheck::Corrupt;
}

}  // namespace qal
