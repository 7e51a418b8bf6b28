// The last error on POSIX: errno.
#include "platform/LastError.h"

#include <cerrno>

namespace qal {

uint32_t GetLastErrorCode() { return static_cast<uint32_t>(errno); }

void SetLastErrorCode(uint32_t dwCode) { errno = static_cast<int>(dwCode); }

}  // namespace qal
