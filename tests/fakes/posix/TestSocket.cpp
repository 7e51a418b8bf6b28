#include "tests/fakes/TestSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace qal::test {
namespace {

// address:port as a socket address; false when address is not a numeric address.
bool MakeAddress(const char* address, int port, sockaddr_storage& storage, socklen_t& len) {
  storage = sockaddr_storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v6;
  } else {
    return false;
  }
  return true;
}

uint16_t PortOf(const sockaddr_storage& storage) {
  return ntohs(storage.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(storage).sin_port
                                            : reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
}

// A new TCP socket (with flags) for address:port, with that address in
// storage; -1 when the address is not numeric or no socket can be had.
int SocketFor(const char* address, int port, int flags, sockaddr_storage& storage, socklen_t& len) {
  if (!MakeAddress(address, port, storage, len)) return -1;
  return socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
}

}  // namespace

CTestSocket CTestSocket::Connect(const char* address, int port) {
  sockaddr_storage storage;
  socklen_t len = 0;
  const int fd = SocketFor(address, port, 0, storage, len);
  if (fd < 0) return CTestSocket();
  CTestSocket sock(fd);
  if (connect(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0) return CTestSocket();
  return sock;
}

CTestSocket CTestSocket::StartConnect(const char* address, int port) {
  sockaddr_storage storage;
  socklen_t len = 0;
  const int fd = SocketFor(address, port, SOCK_NONBLOCK, storage, len);
  if (fd < 0) return CTestSocket();
  (void)connect(fd, reinterpret_cast<sockaddr*>(&storage), len);
  return CTestSocket(fd);
}

CTestSocket CTestSocket::BindLoopback(uint16_t& nPort) {
  nPort = 0;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return CTestSocket();
  CTestSocket sock(fd);
  int nOn = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return CTestSocket();
  }
  nPort = ntohs(addr.sin_port);
  return sock;
}

CTestSocket CTestSocket::Listen(const char* address, uint16_t& nPort) {
  sockaddr_storage storage;
  socklen_t len = 0;
  const int fd = SocketFor(address, nPort, 0, storage, len);
  if (fd < 0) return CTestSocket();
  CTestSocket sock(fd);
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
    return CTestSocket();
  }
  nPort = PortOf(storage);
  return sock;
}

CTestSocket CTestSocket::Accept(int timeoutMs) {
  pollfd pfd{static_cast<int>(m_nSocket), POLLIN, 0};
  if (!Valid() || poll(&pfd, 1, timeoutMs) != 1) return CTestSocket();
  int fd = accept4(static_cast<int>(m_nSocket), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? CTestSocket() : CTestSocket(fd);
}

bool CTestSocket::WaitConnected(int timeoutMs) {
  pollfd pfd{static_cast<int>(m_nSocket), POLLOUT, 0};
  return Valid() && poll(&pfd, 1, timeoutMs) == 1;
}

size_t CTestSocket::SendAll(const std::string& data) {
  size_t done = 0;
  while (Valid() && done < data.size()) {
    ssize_t n = send(static_cast<int>(m_nSocket), data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may refuse and close before reading it all
    done += static_cast<size_t>(n);
  }
  return done;
}

void CTestSocket::SetSendTimeout(int timeoutMs) {
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (Valid()) setsockopt(static_cast<int>(m_nSocket), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string CTestSocket::ReceiveAll(int timeoutMs, bool& bClosed) {
  std::string data;
  bClosed = false;
  char buf[65536];
  while (Valid()) {
    pollfd pfd{static_cast<int>(m_nSocket), POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) != 1) break;
    ssize_t n = recv(static_cast<int>(m_nSocket), buf, sizeof buf, 0);
    if (n <= 0) {
      bClosed = true;
      break;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

void CTestSocket::Close() {
  if (Valid()) close(static_cast<int>(m_nSocket));
  m_nSocket = kNone;
}

bool AllowSockets(size_t nCount) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= nCount) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < nCount) return false;
  limit.rlim_cur = nCount;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace qal::test
