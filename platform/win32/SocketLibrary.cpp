// Winsock 2.2, started once per process by WSAStartup and ended by WSACleanup
// when the process exits.
#include "platform/SocketLibrary.h"

#include <winsock2.h>

namespace qal {
namespace {

class CWinsock {
 public:
  CWinsock() : m_bStarted(::WSAStartup(MAKEWORD(2, 2), &m_data) == 0) {}
  ~CWinsock() {
    if (m_bStarted) ::WSACleanup();
  }
  CWinsock(const CWinsock&) = delete;
  CWinsock& operator=(const CWinsock&) = delete;

  bool Started() const { return m_bStarted; }

 private:
  WSADATA m_data{};
  bool m_bStarted;
};

}  // namespace

bool StartSocketLibrary() {
  static const CWinsock s_winsock;
  return s_winsock.Started();
}

}  // namespace qal
