#include "platform/ListenSocket.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace qal {

// The host is resolved as libevent resolves a listener's address: the first
// address that getaddrinfo gives for a passive socket.
intptr_t OpenListenSocket(const std::string& strHost, int nPort, int& nSocketError) {
  nSocketError = 0;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* pList = nullptr;
  const std::string strPort = std::to_string(static_cast<uint16_t>(nPort));
  if (getaddrinfo(strHost.c_str(), strPort.c_str(), &hints, &pList) != 0 || pList == nullptr) return kNoSocket;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(pList, &freeaddrinfo);
  const int fd = socket(pList->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, pList->ai_protocol);
  if (fd < 0) {
    nSocketError = errno;
    return kNoSocket;
  }
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 || bind(fd, pList->ai_addr, pList->ai_addrlen) != 0 ||
      listen(fd, 128) != 0) {
    nSocketError = errno;
    close(fd);
    return kNoSocket;
  }
  return fd;
}

void CloseListenSocket(intptr_t fd) {
  if (fd != kNoSocket) close(static_cast<int>(fd));
}

}  // namespace qal
