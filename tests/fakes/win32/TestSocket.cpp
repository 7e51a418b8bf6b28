#include <winsock2.h>
#include <ws2tcpip.h>

#include "tests/fakes/TestSocket.h"

namespace qal::test {
namespace {

// Winsock is started once for the test program and never cleaned up.
bool StartWinsock() {
  static const bool s_bStarted = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return s_bStarted;
}

SOCKET Raw(intptr_t nSocket) { return static_cast<SOCKET>(nSocket); }

}  // namespace

CTestSocket CTestSocket::Connect(const char* address, int port) {
  if (!StartWinsock()) return CTestSocket();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return CTestSocket();
  CTestSocket sock(static_cast<intptr_t>(s));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  if (::inet_pton(AF_INET, address, &addr.sin_addr) != 1 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return CTestSocket();
  }
  return sock;
}

CTestSocket CTestSocket::BindLoopback(uint16_t& nPort) {
  nPort = 0;
  if (!StartWinsock()) return CTestSocket();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return CTestSocket();
  CTestSocket sock(static_cast<intptr_t>(s));
  BOOL bOn = TRUE;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&bOn), sizeof bOn) != 0 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return CTestSocket();
  }
  nPort = ntohs(addr.sin_port);
  return sock;
}

void CTestSocket::SendAll(const std::string& data) {
  size_t done = 0;
  while (Valid() && done < data.size()) {
    const int nChunk = static_cast<int>(data.size() - done > 65536 ? 65536 : data.size() - done);
    const int n = ::send(Raw(m_nSocket), data.data() + done, nChunk, 0);
    if (n <= 0) return;  // the server may refuse and close before reading it all
    done += static_cast<size_t>(n);
  }
}

std::string CTestSocket::ReceiveAll(int timeoutMs, bool& bClosed) {
  std::string data;
  bClosed = false;
  char buf[65536];
  while (Valid()) {
    WSAPOLLFD pfd{Raw(m_nSocket), POLLRDNORM, 0};
    if (::WSAPoll(&pfd, 1, timeoutMs) != 1) break;
    const int n = ::recv(Raw(m_nSocket), buf, sizeof buf, 0);
    if (n <= 0) {
      bClosed = true;
      break;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

void CTestSocket::Close() {
  if (Valid()) ::closesocket(Raw(m_nSocket));
  m_nSocket = kNone;
}

}  // namespace qal::test
