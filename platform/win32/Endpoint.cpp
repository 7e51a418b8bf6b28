// The bound endpoint on Windows: getsockname and inet_ntop of Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/Endpoint.h"

namespace qal {

bool ReadBoundEndpoint(intptr_t fd, CEndpoint& endpoint) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  if (::getsockname(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return false;
    endpoint.nPort = ntohs(v4->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) return false;
    endpoint.nPort = ntohs(v6->sin6_port);
  } else {
    return false;
  }
  endpoint.strHost = text;
  return true;
}

}  // namespace qal

namespace qal {

bool PeerHasClosed(intptr_t fd) {
  char c = 0;
  const int n = ::recv(static_cast<SOCKET>(fd), &c, 1, MSG_PEEK);
  if (n > 0) return false;
  if (n == 0) return true;
  return ::WSAGetLastError() != WSAEWOULDBLOCK;
}

}  // namespace qal
