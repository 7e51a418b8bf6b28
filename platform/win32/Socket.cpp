// The sockets on Windows: Winsock 2.2, started once per process by WSAStartup
// and ended by WSACleanup when the process exits; no broken-pipe signal (a
// send to a closed connection fails with WSAECONNRESET or WSAECONNABORTED on
// the calling thread); getsockname and inet_ntop of Winsock for the bound
// endpoint; and the wake-up request through Winsock: a non-blocking
// connection to the listener (loopback for the any-address), "GET
// /shutdown HTTP/1.0" and the socket closed without waiting for a reply.
// Winsock, not an HTTP client library of the user session, since it runs
// inside the service; and straight to the listener, never through the
// machine's proxy setting.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/Socket.h"
#include "platform/win32/Win32Socket.h"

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

void BlockBrokenPipeSignal() {}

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

namespace {

bool MakeTarget(const CEndpoint& endpoint, sockaddr_storage& target, int& len) {
  std::memset(&target, 0, sizeof target);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
  if (::inet_pton(AF_INET, endpoint.strHost.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<u_short>(endpoint.nPort));
    if (v4->sin_addr.s_addr == htonl(INADDR_ANY)) v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
  if (::inet_pton(AF_INET6, endpoint.strHost.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<u_short>(endpoint.nPort));
    if (IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr)) v6->sin6_addr = in6addr_loopback;
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// Waits up to timeoutMs for the socket to become writable (connected); false on a failed connection.
bool WaitWritable(SOCKET s, int timeoutMs) {
  fd_set write{}, except{};
  FD_ZERO(&write);
  FD_ZERO(&except);
  FD_SET(s, &write);
  FD_SET(s, &except);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return ::select(0, nullptr, &write, &except, &tv) == 1 && FD_ISSET(s, &write);
}

}  // namespace

void SendWakeUpRequest(const CEndpoint& endpoint, int timeoutMs) {
  if (!StartSocketLibrary()) return;
  sockaddr_storage target;
  int len = 0;
  if (!MakeTarget(endpoint, target, len)) return;
  CSocket sock(::socket(target.ss_family, SOCK_STREAM, IPPROTO_TCP));
  if (sock.Get() == INVALID_SOCKET) return;
  u_long nonBlocking = 1;
  if (::ioctlsocket(sock.Get(), FIONBIO, &nonBlocking) != 0) return;
  if (::connect(sock.Get(), reinterpret_cast<const sockaddr*>(&target), len) != 0 &&
      ::WSAGetLastError() != WSAEWOULDBLOCK) {
    return;
  }
  if (!WaitWritable(sock.Get(), timeoutMs)) return;
  static const char kRequest[] = "GET /shutdown HTTP/1.0\r\n\r\n";
  (void)::send(sock.Get(), kRequest, sizeof kRequest - 1, 0);
}

// WSAEACCES: the port is held by a socket that asked for exclusive use of it.
bool IsAddressInUseError(int nSocketError) { return nSocketError == WSAEADDRINUSE || nSocketError == WSAEACCES; }

bool IsAddressUnavailableError(int nSocketError) {
  return nSocketError == WSAEADDRNOTAVAIL || nSocketError == WSAEAFNOSUPPORT;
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
