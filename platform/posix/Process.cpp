// The process on POSIX: errno is the last error, and RLIMIT_NOFILE the
// descriptor limit.
#include "platform/Process.h"

#include <sys/resource.h>

#include <cerrno>

namespace qal {

uint32_t GetLastErrorCode() { return static_cast<uint32_t>(errno); }

void SetLastErrorCode(uint32_t dwCode) { errno = static_cast<int>(dwCode); }

size_t DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<size_t>(limit.rlim_cur);
}

size_t RaiseDescriptorLimit(size_t nWanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < nWanted) {
    // The soft limit may rise up to the hard one without privileges.
    rlim_t target = static_cast<rlim_t>(nWanted);
    if (limit.rlim_max != RLIM_INFINITY && target > limit.rlim_max) target = limit.rlim_max;
    if (target > limit.rlim_cur) {
      limit.rlim_cur = target;
      (void)setrlimit(RLIMIT_NOFILE, &limit);
    }
  }
  return DescriptorLimit();
}

}  // namespace qal
