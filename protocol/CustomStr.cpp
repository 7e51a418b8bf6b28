#include "protocol/CustomStr.h"

#include <cstdint>

#include "base/HexDigits.h"

namespace qal {

// The "customstr" reply: a fixed text of 6,672 lower-case hexadecimal digits.
// It is generated once from a fixed seed, so it is the same in every build
// and every call without carrying 6.5 KB of digits in the source.
const std::string& CustomStrText() {
  static const std::string s_text = [] {
    std::string text;
    text.reserve(6672);
    uint64_t x = 0x9E3779B97F4A7C15ull;  // xorshift64*, fixed seed
    while (text.size() < 6672) {
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      uint64_t v = x * 0x2545F4914F6CDD1Dull;
      for (int i = 0; i < 16 && text.size() < 6672; ++i, v >>= 4) text.push_back(HexDigit(static_cast<unsigned>(v), true));
    }
    return text;
  }();
  return s_text;
}

}  // namespace qal
