#include "platform/ExecutablePath.h"

#include <unistd.h>

#include <climits>

namespace qal {

std::string GetExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(buf)) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace qal
