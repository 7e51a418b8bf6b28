#include "platform/WipeMemory.h"

#include <windows.h>

namespace qal {

// SecureZeroMemory is Windows' form of explicit_bzero: a clearing the compiler keeps.
void WipeMemory(void* p, size_t n) {
  if (p != nullptr && n != 0) SecureZeroMemory(p, n);
}

}  // namespace qal
