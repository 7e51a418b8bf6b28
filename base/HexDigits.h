// The hexadecimal digits: the one table that every writer of hexadecimal text
// uses (transport text, JSON escapes, token files, file names). Kept at the
// bottom of the layers, beside AsciiCase.h, so that the platform's own files
// use it too.
#pragma once

#include <string>

#include "base/AsciiCase.h"

namespace qal {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The digit of the low four bits of nValue: upper-case, or lower-case when bLower.
inline char HexDigit(unsigned nValue, bool bLower = false) {
  const char c = kHexDigits[nValue & 15];
  return bLower ? AsciiLower(c) : c;
}

// Appends the two digits of a byte, high four bits first.
inline void AppendHexByte(std::string& out, unsigned char c, bool bLower = false) {
  out.push_back(HexDigit(c >> 4, bLower));
  out.push_back(HexDigit(c, bLower));
}

}  // namespace qal
