// Base64 text (RFC 4648 section 4 alphabet, "=" padding, no line breaks) of
// the certificate and the signature that the key operations return.
#pragma once

#include <cstddef>
#include <string>

namespace qal {

std::string Base64Encode(const unsigned char* data, size_t len);

}  // namespace qal
