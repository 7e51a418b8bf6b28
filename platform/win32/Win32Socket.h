// An owner of one Winsock socket, closed with closesocket on every path.
#pragma once

#include <winsock2.h>

namespace qal {

class CSocket {
 public:
  explicit CSocket(SOCKET s) : m_s(s) {}
  ~CSocket() {
    if (m_s != INVALID_SOCKET) ::closesocket(m_s);
  }
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;
  SOCKET Get() const { return m_s; }

 private:
  SOCKET m_s;
};

}  // namespace qal
