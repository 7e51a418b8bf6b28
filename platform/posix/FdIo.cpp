#include "platform/posix/FdIo.h"

#include <unistd.h>

#include <cerrno>

namespace qal {

bool WriteAll(int fd, const std::string& strText) {
  size_t nDone = 0;
  while (nDone < strText.size()) {
    ssize_t n = ::write(fd, strText.data() + nDone, strText.size() - nDone);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    nDone += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::string& strText) {
  strText.clear();
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    strText.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace qal
