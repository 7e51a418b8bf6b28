// The sockets on POSIX: no library to start, SIGPIPE blocked per thread,
// getsockname and inet_ntop for the bound endpoint, and the wake-up request on
// a non-blocking socket of its own.
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/CUniqueFd.h"

namespace qal {

bool StartSocketLibrary() { return true; }

void BlockBrokenPipeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool ReadBoundEndpoint(intptr_t fd, CEndpoint& endpoint) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
    if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return false;
    endpoint.nPort = ntohs(v4->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) return false;
    endpoint.nPort = ntohs(v6->sin6_port);
  } else {
    return false;
  }
  endpoint.strHost = text;
  return true;
}

namespace {

// The address to connect to for a listener bound to the endpoint: loopback for the any-address.
bool MakeTarget(const CEndpoint& endpoint, sockaddr_storage& target, socklen_t& len) {
  std::memset(&target, 0, sizeof target);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
  if (inet_pton(AF_INET, endpoint.strHost.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(endpoint.nPort));
    if (v4->sin_addr.s_addr == htonl(INADDR_ANY)) v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
  if (inet_pton(AF_INET6, endpoint.strHost.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(endpoint.nPort));
    if (IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr)) v6->sin6_addr = in6addr_loopback;
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

bool ConnectWithin(int fd, const sockaddr_storage& target, socklen_t len, int timeoutMs) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), len) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd pfd{fd, POLLOUT, 0};
  if (poll(&pfd, 1, timeoutMs) != 1) return false;
  int error = 0;
  socklen_t errorLen = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLen) == 0 && error == 0;
}

}  // namespace

void SendWakeUpRequest(const CEndpoint& endpoint, int timeoutMs) {
  sockaddr_storage target;
  socklen_t len = 0;
  if (!MakeTarget(endpoint, target, len)) return;
  CUniqueFd sock(socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!sock.Valid() || !ConnectWithin(sock.Get(), target, len, timeoutMs)) return;

  static const char kRequest[] = "GET /shutdown HTTP/1.0\r\n\r\n";
  pollfd pfd{sock.Get(), POLLOUT, 0};
  if (poll(&pfd, 1, timeoutMs) != 1) return;
  (void)send(sock.Get(), kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
}

bool IsAddressInUseError(int nSocketError) { return nSocketError == EADDRINUSE; }

bool IsAddressUnavailableError(int nSocketError) {
  return nSocketError == EADDRNOTAVAIL || nSocketError == EAFNOSUPPORT;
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
