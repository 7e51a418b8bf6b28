#include "platform/posix/StderrLine.h"

#include <unistd.h>

#include <cerrno>

namespace qal {

void WriteStderrLine(const std::string& strLine) {
  std::string text = strLine + "\n";
  size_t nDone = 0;
  while (nDone < text.size()) {
    ssize_t n = write(STDERR_FILENO, text.data() + nDone, text.size() - nDone);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    nDone += static_cast<size_t>(n);
  }
}

}  // namespace qal
