#include "crypto/Secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <utility>

#include "crypto/OsslPtr.h"

namespace qal {
namespace {

using CipherCtxPtr = OsslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

constexpr size_t kKeyLen = 32;

}  // namespace

bool FillRandom(uint8_t* p, size_t n) { return RAND_bytes(p, int(n)) == 1; }

void Cleanse(void* p, size_t n) {
  if (n != 0) OPENSSL_cleanse(p, n);
}

bool EqualInConstantTime(const uint8_t* a, const uint8_t* b, size_t n) { return CRYPTO_memcmp(a, b, n) == 0; }

bool Pbkdf2Sha256(const std::string& secret, const Bytes& salt, uint32_t nIterations, Bytes& out) {
  return PKCS5_PBKDF2_HMAC(secret.data(), int(secret.size()), salt.data(), int(salt.size()), int(nIterations),
                           EVP_sha256(), int(out.size()), out.data()) == 1;
}

bool Aes256GcmSeal(const Bytes& key, const Bytes& plain, const std::string& aad, Bytes& sealed) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  sealed.assign(kGcmNonceLen + plain.size() + kGcmTagLen, 0);
  int len = 0;
  if (!ctx || key.size() != kKeyLen || RAND_bytes(sealed.data(), int(kGcmNonceLen)) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(aad.data()), int(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), sealed.data() + kGcmNonceLen, &len, plain.data(), int(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), sealed.data() + kGcmNonceLen + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kGcmTagLen),
                          sealed.data() + kGcmNonceLen + plain.size()) != 1) {
    sealed.clear();
    return false;
  }
  return true;
}

bool Aes256GcmOpen(const Bytes& key, const Bytes& sealed, const std::string& aad, Bytes& plain) {
  if (key.size() != kKeyLen || sealed.size() < kGcmNonceLen + kGcmTagLen) return false;
  const size_t n = sealed.size() - kGcmNonceLen - kGcmTagLen;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  Bytes out(n + 16, 0);
  Bytes tag(sealed.end() - kGcmTagLen, sealed.end());
  int len = 0, fin = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(aad.data()),
                              int(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data() + kGcmNonceLen, int(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kGcmTagLen), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) == 1;
  if (!ok) {
    Cleanse(out.data(), out.size());
    return false;
  }
  out.resize(size_t(len + fin));
  plain = std::move(out);
  return true;
}

}  // namespace qal
