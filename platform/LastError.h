// The calling thread's last error: the code that the system's calls leave
// behind when they fail (errno on POSIX, GetLastError on Windows). A service
// that fails to initialise says why through it, and the framework reports it
// as the service's exit code.
#pragma once

#include <cstdint>

namespace qal {

uint32_t GetLastErrorCode();

void SetLastErrorCode(uint32_t dwCode);

}  // namespace qal
