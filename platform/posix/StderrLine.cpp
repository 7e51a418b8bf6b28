#include "platform/posix/StderrLine.h"

#include <unistd.h>

#include <cerrno>

namespace qal {

bool WriteAll(int fd, const std::string& strText) {
  size_t nDone = 0;
  while (nDone < strText.size()) {
    ssize_t n = write(fd, strText.data() + nDone, strText.size() - nDone);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    nDone += static_cast<size_t>(n);
  }
  return true;
}

void WriteStderrLine(const std::string& strLine) { (void)WriteAll(STDERR_FILENO, strLine + "\n"); }

}  // namespace qal
