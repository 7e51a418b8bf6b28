// Base64 decoding by OpenSSL, an encoder independent of the one under test.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace qal {

// The bytes of a padded base64 text; empty when OpenSSL refuses the text.
inline std::vector<unsigned char> DecodeBase64(const std::string& strText) {
  std::vector<unsigned char> bytes(strText.size() / 4 * 3 + 3);
  int nLen = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(strText.data()),
                             static_cast<int>(strText.size()));
  if (nLen < 0) return {};
  size_t nPad = 0;
  while (nPad < 2 && nPad < strText.size() && strText[strText.size() - 1 - nPad] == '=') ++nPad;
  bytes.resize(static_cast<size_t>(nLen) - nPad);
  return bytes;
}

}  // namespace qal
