// A run of bytes: keys, digests, sealed values, DER forms.
#pragma once

#include <cstdint>
#include <vector>

namespace qal {

using Bytes = std::vector<uint8_t>;

}  // namespace qal
