#include "common/Base64.h"

namespace qal {
namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encode(const unsigned char* data, size_t len) {
  std::string out;
  out.reserve((len + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    unsigned b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
    out.push_back(kAlphabet[b0 >> 2]);
    out.push_back(kAlphabet[((b0 << 4) | (b1 >> 4)) & 63]);
    out.push_back(kAlphabet[((b1 << 2) | (b2 >> 6)) & 63]);
    out.push_back(kAlphabet[b2 & 63]);
  }
  if (len - i == 1) {
    unsigned b0 = data[i];
    out.push_back(kAlphabet[b0 >> 2]);
    out.push_back(kAlphabet[(b0 & 3) << 4]);
    out.append("==");
  } else if (len - i == 2) {
    unsigned b0 = data[i], b1 = data[i + 1];
    out.push_back(kAlphabet[b0 >> 2]);
    out.push_back(kAlphabet[((b0 << 4) | (b1 >> 4)) & 63]);
    out.push_back(kAlphabet[(b1 & 15) << 2]);
    out.push_back('=');
  }
  return out;
}

}  // namespace qal
