#include "tests/fakes/ReservedPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace qal::test {

CReservedPort::CReservedPort() : m_socket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  int nOn = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (m_socket.Get() < 0 || setsockopt(m_socket.Get(), SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn) != 0 ||
      bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    (void)m_socket.Close();
    return;
  }
  m_nPort = ntohs(addr.sin_port);
}

}  // namespace qal::test
