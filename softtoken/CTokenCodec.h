// The file form of a token: a JSON object with a format version. Texts and
// binary values are written as hexadecimal so that any byte survives.
#pragma once

#include <string>

#include "softtoken/TokenRecord.h"

namespace qal {

class CTokenCodec {
 public:
  static constexpr int kFormatVersion = 1;

  static std::string Encode(const CTokenRecord& token);

  // Fills token from text. Returns false, with a reason in strError, for text
  // that is not a complete token of a known format version; token is then
  // unspecified.
  [[nodiscard]] static bool Decode(const std::string& text, CTokenRecord& token, std::string& strError);
};

}  // namespace qal
