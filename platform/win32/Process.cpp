// The process on Windows: GetLastError and SetLastError, and no descriptor
// limit a program could raise.
#include "platform/Process.h"

#include <windows.h>

namespace qal {

uint32_t GetLastErrorCode() { return ::GetLastError(); }

void SetLastErrorCode(uint32_t dwCode) { ::SetLastError(dwCode); }

// Windows sets no per-process limit on the sockets and handles a process may
// hold that a program could raise; memory is the bound.
size_t DescriptorLimit() { return 0; }

size_t RaiseDescriptorLimit(size_t) { return 0; }

}  // namespace qal
