// Owns one POSIX file descriptor (a socket, an eventfd, a signalfd, a file or
// a folder) and closes it on every path. Move-only; a negative value owns
// nothing. The one owner of descriptors in the POSIX implementations.
#pragma once

#include <unistd.h>

#include <utility>

namespace qal {

class CUniqueFd {
 public:
  explicit CUniqueFd(int fd = -1) : m_fd(fd) {}
  ~CUniqueFd() { (void)Close(); }
  CUniqueFd(CUniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  CUniqueFd& operator=(CUniqueFd&& other) noexcept {
    if (this != &other) {
      (void)Close();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  CUniqueFd(const CUniqueFd&) = delete;
  CUniqueFd& operator=(const CUniqueFd&) = delete;

  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }

  // Closes the descriptor, if one is owned, and owns nothing afterwards.
  // Returns close's result (0 when nothing was owned), so that a writer can
  // tell a failed final flush of a file from a good one.
  int Close() { return m_fd >= 0 ? ::close(std::exchange(m_fd, -1)) : 0; }

 private:
  int m_fd;
};

}  // namespace qal
