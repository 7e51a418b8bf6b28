#include "platform/PortProbe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/CUniqueFd.h"

namespace qal {
namespace {

constexpr size_t kHeadMax = 1024;

// The numeric address to connect to; the any-addresses become loopback.
bool Resolve(const CEndpoint& endpoint, sockaddr_storage& target, socklen_t& len) {
  std::string strHost = endpoint.strHost == "0.0.0.0" ? "127.0.0.1" : endpoint.strHost == "::" ? "::1" : endpoint.strHost;
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* pList = nullptr;
  if (getaddrinfo(strHost.c_str(), std::to_string(endpoint.nPort).c_str(), &hints, &pList) != 0) return false;
  len = static_cast<socklen_t>(pList->ai_addrlen);
  std::memcpy(&target, pList->ai_addr, pList->ai_addrlen);
  freeaddrinfo(pList);
  return true;
}

bool WaitFor(int fd, short nEvents, int timeoutMs) {
  pollfd pfd{fd, nEvents, 0};
  return poll(&pfd, 1, timeoutMs) == 1;
}

bool Connect(int fd, const sockaddr_storage& target, socklen_t len, int timeoutMs) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), len) == 0) return true;
  if (errno != EINPROGRESS || !WaitFor(fd, POLLOUT, timeoutMs)) return false;
  int nError = 0;
  socklen_t nErrorLen = sizeof nError;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &nError, &nErrorLen) == 0 && nError == 0;
}

}  // namespace

EPortProbe ProbeListener(const CEndpoint& endpoint, int timeoutMs, std::string& strHead) {
  strHead.clear();
  sockaddr_storage target{};
  socklen_t len = 0;
  if (!Resolve(endpoint, target, len)) return EPortProbe::kNothing;
  CUniqueFd sock(socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!sock.Valid() || !Connect(sock.Get(), target, len, timeoutMs)) return EPortProbe::kNothing;
  static const char kRequest[] = "GET / HTTP/1.0\r\n\r\n";
  if (!WaitFor(sock.Get(), POLLOUT, timeoutMs) ||
      send(sock.Get(), kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kRequest - 1)) {
    return EPortProbe::kSilent;
  }
  char buf[kHeadMax];
  while (strHead.size() < kHeadMax && strHead.find("\r\n\r\n") == std::string::npos &&
         WaitFor(sock.Get(), POLLIN, timeoutMs)) {
    const ssize_t n = recv(sock.Get(), buf, kHeadMax - strHead.size(), 0);
    if (n <= 0) break;
    strHead.append(buf, static_cast<size_t>(n));
  }
  return strHead.empty() ? EPortProbe::kSilent : EPortProbe::kAnswered;
}

}  // namespace qal
