#include "platform/Endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace qal {

bool ReadBoundEndpoint(intptr_t fd, CEndpoint& endpoint) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    endpoint.nPort = ntohs(v4->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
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
  for (;;) {
    const ssize_t n = ::recv(static_cast<int>(fd), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return false;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

}  // namespace qal
