#include "common/Hex.h"

#include "base/HexDigits.h"

namespace qal {
namespace {

// The value a character gives, or `previous` when it is no digit or letter.
inline unsigned DigitValue(unsigned char c, unsigned previous) {
  if (c >= '0' && c <= '9') return c - 48u;
  if (c >= 'a' && c <= 'z') return c - 87u;
  if (c >= 'A' && c <= 'Z') return c - 55u;
  return previous;
}

}  // namespace

std::string HexEncode(const unsigned char* data, size_t len) {
  std::string out(len * 2, '\0');
  for (size_t i = 0; i < len; ++i) {
    out[2 * i] = HexDigit(data[i] >> 4);
    out[2 * i + 1] = HexDigit(data[i]);
  }
  return out;
}

std::string HexEncode(const std::string& bytes) {
  return HexEncode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void HexDecode(const std::string& text, std::string& out) {
  out.clear();
  out.reserve((text.size() + 1) / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned high = DigitValue(static_cast<unsigned char>(text[i]), 0);
    // The end of the text stands in for the partner of an unpaired last character.
    unsigned low = i + 1 < text.size() ? DigitValue(static_cast<unsigned char>(text[i + 1]), high) : high;
    out.push_back(static_cast<char>(((high << 4) | low) & 0xFF));
  }
}

}  // namespace qal
