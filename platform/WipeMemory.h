// Clears memory that held a secret (a PIN, a deciphered command, the
// enciphered request text, which deciphers with the clock's key) so that it
// does not stay behind in the process: the compiler may not drop the clearing
// as a store that nothing reads.
#pragma once

#include <cstddef>

namespace qal {

void WipeMemory(void* p, size_t n);

}  // namespace qal
