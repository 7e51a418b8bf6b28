#include "platform/WipeMemory.h"

#include <string.h>

namespace qal {

void WipeMemory(void* p, size_t n) {
  if (p != nullptr && n != 0) explicit_bzero(p, n);
}

}  // namespace qal
