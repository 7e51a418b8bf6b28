// ASCII letter case, the one lower-casing of the system: names on the wire,
// command-line words and config.ini's sections and keys are compared
// without regard to it. Bytes other than 'A' to 'Z' are never changed, so
// no locale and no character set play a part. Kept at the bottom of the
// layers, for the INI reader here and the text helpers in common/.
#pragma once

#include <string>

namespace qal {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with every ASCII capital letter made small.
inline std::string AsciiLowered(std::string strText) {
  for (char& c : strText) c = AsciiLower(c);
  return strText;
}

}  // namespace qal
