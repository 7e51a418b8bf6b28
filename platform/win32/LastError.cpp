// The last error on Windows: GetLastError and SetLastError.
#include "platform/LastError.h"

#include <windows.h>

namespace qal {

uint32_t GetLastErrorCode() { return ::GetLastError(); }

void SetLastErrorCode(uint32_t dwCode) { ::SetLastError(dwCode); }

}  // namespace qal
