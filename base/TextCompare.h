// Comparison of byte texts without regard to ASCII letter case, as names on
// the wire (command names, manufacturers, serial numbers, paths) are compared.
#pragma once

#include <string_view>

#include "base/AsciiCase.h"

namespace qal {

inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace qal
