/*
 * Feeds SM3 input through one owned OpenSSL digest context; if its allocation failed, every step
 * returns false.
 */
#include "crypto/Sm3.h"

#include <openssl/evp.h>

namespace qal {

CSm3Hash::CSm3Hash() : m_pCtx(EVP_MD_CTX_new()) {}
CSm3Hash::~CSm3Hash() { EVP_MD_CTX_free(m_pCtx); }

bool CSm3Hash::Init() { return m_pCtx && EVP_DigestInit_ex(m_pCtx, EVP_sm3(), nullptr) == 1; }

bool CSm3Hash::Update(const uint8_t* data, size_t len) {
  // An empty piece succeeds without reaching OpenSSL.
  return m_pCtx && (len == 0 || EVP_DigestUpdate(m_pCtx, data, len) == 1);
}

bool CSm3Hash::Final(uint8_t* out) {
  unsigned int len = 0;
  return m_pCtx && EVP_DigestFinal_ex(m_pCtx, out, &len) == 1 && len == kSm3DigestLen;
}

}  // namespace qal
