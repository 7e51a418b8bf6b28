#include "tests/fakes/TestSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qal::test {

// address: a numeric IPv4 or IPv6 address.
CTestSocket CTestSocket::Connect(const char* address, int port) {
  sockaddr_storage storage{};
  socklen_t len = 0;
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
    return CTestSocket();
  }
  int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return CTestSocket();
  CTestSocket sock(fd);
  if (connect(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0) return CTestSocket();
  return sock;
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

void CTestSocket::SendAll(const std::string& data) {
  size_t done = 0;
  while (Valid() && done < data.size()) {
    ssize_t n = send(static_cast<int>(m_nSocket), data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may refuse and close before reading it all
    done += static_cast<size_t>(n);
  }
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

}  // namespace qal::test
