#include "common/NameList.h"

#include <cstdint>
#include <cstring>

namespace qal {
namespace {

// The index of the first non-zero byte at or after p, or size. Runs of zero
// bytes (the unused rest of a library's buffer, often kilobytes) are passed
// eight bytes at a time.
size_t SkipZeros(const char* buffer, size_t size, size_t p) {
  for (uint64_t word; p + sizeof word <= size; p += sizeof word) {
    std::memcpy(&word, buffer + p, sizeof word);
    if (word != 0) break;
  }
  while (p < size && buffer[p] == '\0') ++p;
  return p;
}

}  // namespace

void SplitNameList(const char* buffer, size_t size, std::vector<std::string>& names) {
  size_t p = 0;
  while (p < size) {
    p = SkipZeros(buffer, size, p);
    if (p == size) break;
    const void* end = std::memchr(buffer + p, '\0', size - p);
    size_t len = end ? static_cast<size_t>(static_cast<const char*>(end) - (buffer + p)) : size - p;
    if (len > 0) names.emplace_back(buffer + p, len);
    p += len + 1;
  }
}

}  // namespace qal
