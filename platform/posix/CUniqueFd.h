// Owns one POSIX file descriptor (a socket, an eventfd, a signalfd) and
// closes it on every path. Move-only; a negative value owns nothing.
#pragma once

#include <unistd.h>

#include <utility>

namespace qal {

class CUniqueFd {
 public:
  explicit CUniqueFd(int fd = -1) : m_fd(fd) {}
  ~CUniqueFd() { Reset(); }
  CUniqueFd(CUniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  CUniqueFd& operator=(CUniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  CUniqueFd(const CUniqueFd&) = delete;
  CUniqueFd& operator=(const CUniqueFd&) = delete;

  int Get() const { return m_fd; }
  void Reset() {
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
  }

 private:
  int m_fd;
};

}  // namespace qal
