#include "common/NameList.h"

#include <cstring>

namespace qal {

void SplitNameList(const char* buffer, size_t size, std::vector<std::string>& names) {
  size_t p = 0;
  while (p < size) {
    // Runs of zero bytes (the unused rest of a library's buffer) are skipped
    // in one pass rather than one search per byte.
    while (p < size && buffer[p] == '\0') ++p;
    if (p == size) break;
    const void* end = std::memchr(buffer + p, '\0', size - p);
    size_t len = end ? static_cast<size_t>(static_cast<const char*>(end) - (buffer + p)) : size - p;
    if (len > 0) names.emplace_back(buffer + p, len);
    p += len + 1;
  }
}

}  // namespace qal
