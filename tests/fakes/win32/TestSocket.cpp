/*
 * Gives tests TCP sockets on Winsock, to connect, listen, accept, send and receive with time
 * limits. The functions that make a socket start Winsock first, put the raw socket into a
 * CTestSocket at once, and return an empty one when a later step fails, so callers check Valid
 * instead of an error code. The waits go through WSAPoll, which lets a test give up on a silent
 * peer instead of hanging.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "tests/fakes/TestSocket.h"

namespace qal::test {
namespace {

// Winsock is started once for the test program and never cleaned up.
bool StartWinsock() {
  // Winsock calls fail until WSAStartup has succeeded, so each path that makes a socket comes
  // through here first.
  static const bool s_bStarted = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return s_bStarted;
}

SOCKET Raw(intptr_t nSocket) { return static_cast<SOCKET>(nSocket); }

// address:port as a socket address; false when address is not a numeric address.
bool MakeAddress(const char* address, int port, sockaddr_storage& storage, int& len) {
  // Cleared so that the fields not set below, such as the IPv6 scope, are zero.
  storage = sockaddr_storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<u_short>(port));
    len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<u_short>(port));
    len = sizeof *v6;
  } else {
    return false;
  }
  return true;
}

u_short PortOf(const sockaddr_storage& storage) {
  return ntohs(storage.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(storage).sin_port
                                            : reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
}

// A new TCP socket for address:port, with that address in storage;
// INVALID_SOCKET when the address is not numeric or no socket can be had.
SOCKET SocketFor(const char* address, int port, sockaddr_storage& storage, int& len) {
  if (!StartWinsock() || !MakeAddress(address, port, storage, len)) return INVALID_SOCKET;
  return ::socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
}

// True when the socket has something to report, which can be an error or a hang-up as well as the
// event asked for, so the call that follows must still check its own result. A timeout gives
// false.
bool WaitFor(SOCKET s, SHORT events, int timeoutMs) {
  WSAPOLLFD pfd{s, events, 0};
  return ::WSAPoll(&pfd, 1, timeoutMs) == 1;
}

}  // namespace

CTestSocket CTestSocket::Connect(const char* address, int port) {
  sockaddr_storage storage;
  int len = 0;
  const SOCKET s = SocketFor(address, port, storage, len);
  if (s == INVALID_SOCKET) return CTestSocket();
  CTestSocket sock(static_cast<intptr_t>(s));
  if (::connect(s, reinterpret_cast<sockaddr*>(&storage), len) != 0) return CTestSocket();
  return sock;
}

CTestSocket CTestSocket::StartConnect(const char* address, int port) {
  sockaddr_storage storage;
  int len = 0;
  const SOCKET s = SocketFor(address, port, storage, len);
  if (s == INVALID_SOCKET) return CTestSocket();
  CTestSocket sock(static_cast<intptr_t>(s));
  // Made non-blocking before connect, which then returns at once, normally with WSAEWOULDBLOCK.
  // That is why its result is ignored; WaitConnected waits for the outcome.
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return CTestSocket();
  (void)::connect(s, reinterpret_cast<sockaddr*>(&storage), len);
  return sock;
}

// The socket is bound but does not listen, so the test holds a port that accepts no connections.
// The port left at 0 in addr lets the system pick a free one, which getsockname then reports.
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

// nPort goes in and out: 0 asks for any free port, and the port really bound comes back. It is
// left alone on failure.
CTestSocket CTestSocket::Listen(const char* address, uint16_t& nPort) {
  sockaddr_storage storage;
  int len = 0;
  const SOCKET s = SocketFor(address, nPort, storage, len);
  if (s == INVALID_SOCKET) return CTestSocket();
  CTestSocket sock(static_cast<intptr_t>(s));
  if (::bind(s, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
    return CTestSocket();
  }
  nPort = PortOf(storage);
  return sock;
}

CTestSocket CTestSocket::Accept(int timeoutMs) {
  // Waiting first keeps accept from blocking past the timeout when nobody connects.
  if (!Valid() || !WaitFor(Raw(m_nSocket), POLLRDNORM, timeoutMs)) return CTestSocket();
  SOCKET s = ::accept(Raw(m_nSocket), nullptr, nullptr);
  return s == INVALID_SOCKET ? CTestSocket() : CTestSocket(static_cast<intptr_t>(s));
}

// A pending connect shows its completion by the socket becoming writable.
bool CTestSocket::WaitConnected(int timeoutMs) {
  return Valid() && WaitFor(Raw(m_nSocket), POLLWRNORM, timeoutMs);
}

// Returns how many bytes the system took, which is less than data.size() when sending stopped
// early.
size_t CTestSocket::SendAll(const std::string& data) {
  size_t done = 0;
  while (Valid() && done < data.size()) {
    // Chunks keep the length within send's int: 100000 bytes go as 65536 and then 34464. As send
    // may take less than it is offered, done grows by n and not by nChunk.
    const int nChunk = static_cast<int>(data.size() - done > 65536 ? 65536 : data.size() - done);
    const int n = ::send(Raw(m_nSocket), data.data() + done, nChunk, 0);
    if (n <= 0) break;  // the server may refuse and close before reading it all
    done += static_cast<size_t>(n);
  }
  return done;
}

void CTestSocket::SetSendTimeout(int timeoutMs) {
  // Windows wants this option as a DWORD of milliseconds, not as the timeval used on POSIX; 0
  // means no limit. A send that runs out of time fails, which ends SendAll's loop.
  const DWORD dwMs = static_cast<DWORD>(timeoutMs);
  if (Valid()) ::setsockopt(Raw(m_nSocket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&dwMs), sizeof dwMs);
}

// The timeout applies to each wait for more data, not to the whole call, so a peer that keeps
// sending can hold it longer. What arrived is returned either way, and bClosed tells an ended
// connection from a silent one.
std::string CTestSocket::ReceiveAll(int timeoutMs, bool& bClosed) {
  std::string data;
  bClosed = false;
  char buf[65536];
  while (Valid()) {
    if (!WaitFor(Raw(m_nSocket), POLLRDNORM, timeoutMs)) break;
    const int n = ::recv(Raw(m_nSocket), buf, sizeof buf, 0);
    // 0 is the peer's orderly close and a negative result an error such as a reset; both count as
    // closed.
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
  // Forgetting the socket makes a second Close do nothing, so a number the system has since reused
  // is not closed.
  m_nSocket = kNone;
}

// Nothing is checked or raised here: the answer is true whatever number is passed.
bool AllowSockets(size_t) { return true; }

}  // namespace qal::test
