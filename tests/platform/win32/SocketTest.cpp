// The socket pieces of the web server on Windows, against real loopback
// sockets: the bound endpoint read back, and the wake-up request reaching a
// listener (also one bound to the any-address, reached through loopback).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/ListenSocket.h"
#include "platform/ModulePath.h"
#include "platform/PortHolder.h"
#include "platform/Socket.h"

namespace qal {
namespace {

class CSocket {
 public:
  explicit CSocket(SOCKET s) : m_s(s) {}
  ~CSocket() {
    if (m_s != INVALID_SOCKET) ::closesocket(m_s);
  }
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;
  SOCKET Get() const { return m_s; }

 private:
  SOCKET m_s;
};

// A listener on host, port 0; INVALID_SOCKET inside when it cannot be made.
SOCKET Listen(int nFamily, const char* pszHost) {
  SOCKET s = ::socket(nFamily, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_storage addr{};
  int len = 0;
  if (nFamily == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    v4->sin_family = AF_INET;
    ::inet_pton(AF_INET, pszHost, &v4->sin_addr);
    len = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    v6->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, pszHost, &v6->sin6_addr);
    len = sizeof *v6;
  }
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(s, 4) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// Waits at most nMs for a connection; then reads until the request's blank line.
std::string AcceptRequest(SOCKET listener, int nMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(listener, &set);
  timeval tv{nMs / 1000, (nMs % 1000) * 1000};
  if (::select(0, &set, nullptr, nullptr, &tv) != 1) return "(no connection)";
  CSocket conn(::accept(listener, nullptr, nullptr));
  DWORD dwTimeout = static_cast<DWORD>(nMs);
  ::setsockopt(conn.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&dwTimeout), sizeof dwTimeout);
  std::string strRequest;
  char buf[512];
  while (strRequest.find("\r\n\r\n") == std::string::npos) {
    int n = ::recv(conn.Get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    strRequest.append(buf, static_cast<size_t>(n));
  }
  return strRequest;  // closing the connection ends the sender's wait for a reply
}

class Win32Sockets : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartSocketLibrary()); }
};

TEST_F(Win32Sockets, ReadsTheBoundEndpoint) {
  struct {
    int nFamily;
    const char* pszHost;
  } const kCases[] = {{AF_INET, "127.0.0.1"}, {AF_INET, "0.0.0.0"}, {AF_INET6, "::1"}};
  for (const auto& c : kCases) {
    CSocket listener(Listen(c.nFamily, c.pszHost));
    if (listener.Get() == INVALID_SOCKET && c.nFamily == AF_INET6) continue;  // no IPv6 on this machine
    ASSERT_NE(listener.Get(), INVALID_SOCKET) << c.pszHost;
    CEndpoint endpoint;
    ASSERT_TRUE(ReadBoundEndpoint(static_cast<intptr_t>(listener.Get()), endpoint)) << c.pszHost;
    EXPECT_EQ(endpoint.strHost, c.pszHost);
    EXPECT_GT(endpoint.nPort, 0) << c.pszHost;
  }
  CEndpoint endpoint;
  EXPECT_FALSE(ReadBoundEndpoint(static_cast<intptr_t>(INVALID_SOCKET), endpoint));
}

TEST_F(Win32Sockets, WakeUpRequestReachesTheListener) {
  for (const char* pszHost : {"127.0.0.1", "0.0.0.0"}) {
    CSocket listener(Listen(AF_INET, pszHost));
    ASSERT_NE(listener.Get(), INVALID_SOCKET);
    CEndpoint endpoint;
    ASSERT_TRUE(ReadBoundEndpoint(static_cast<intptr_t>(listener.Get()), endpoint));
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([&] { SendWakeUpRequest(endpoint, 3000); });
    const std::string strRequest = AcceptRequest(listener.Get(), 5000);
    sender.join();
    EXPECT_EQ(strRequest.rfind("GET /shutdown HTTP/1.0\r\n", 0), 0u) << pszHost << ": " << strRequest;
    // The sender stops waiting for a reply once the connection is closed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900)) << pszHost;
  }
}

// A plain socket bound to host:nPort, with SO_REUSEADDR when bReuse: the way
// another program would try to take the service's port.
SOCKET BindOther(const char* pszHost, int nPort, bool bReuse) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL bOn = TRUE;
  if (bReuse) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&bOn), sizeof bOn);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(nPort));
  ::inet_pton(AF_INET, pszHost, &addr.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 4) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// The service's listener holds its port alone: no other socket binds it
// beside, with or without SO_REUSEADDR, on its address or the any-address;
// and the program holding it is named by its path and process.
TEST_F(Win32Sockets, ListenerHoldsItsPortAlone) {
  int nError = -1;
  const intptr_t fd = OpenListenSocket("127.0.0.1", 0, nError);
  ASSERT_NE(fd, kNoSocket) << nError;
  CSocket listener(static_cast<SOCKET>(fd));
  CEndpoint endpoint;
  ASSERT_TRUE(ReadBoundEndpoint(fd, endpoint));
  const struct {
    const char* pszHost;
    bool bReuse;
  } kOthers[] = {{"127.0.0.1", false}, {"127.0.0.1", true}, {"0.0.0.0", true}};
  for (const auto& other : kOthers) {
    CSocket squatter(BindOther(other.pszHost, endpoint.nPort, other.bReuse));
    EXPECT_EQ(squatter.Get(), INVALID_SOCKET) << other.pszHost << (other.bReuse ? " with" : " without")
                                               << " SO_REUSEADDR bound the listener's port";
  }
  EXPECT_EQ(OpenListenSocket("127.0.0.1", endpoint.nPort, nError), kNoSocket);
  EXPECT_EQ(nError, WSAEADDRINUSE);
  // Wine's listener table names no owning process: there the holder stays unnamed.
  const std::string strHolder = DescribePortHolder("127.0.0.1", endpoint.nPort);
  const bool bWine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (bWine && strHolder.empty()) return;
  EXPECT_NE(strHolder.find("platform_win32_test.exe (pid " + std::to_string(::GetCurrentProcessId()) + ")"),
            std::string::npos)
      << strHolder;
}

// A port that another program holds first, even shared, is not taken.
TEST_F(Win32Sockets, ListenerDoesNotShareAPortHeldBefore) {
  CSocket squatter(BindOther("127.0.0.1", 0, true));
  ASSERT_NE(squatter.Get(), INVALID_SOCKET);
  CEndpoint endpoint;
  ASSERT_TRUE(ReadBoundEndpoint(static_cast<intptr_t>(squatter.Get()), endpoint));
  for (const char* pszHost : {"127.0.0.1", "0.0.0.0"}) {
    int nError = 0;
    const intptr_t fd = OpenListenSocket(pszHost, endpoint.nPort, nError);
    CloseListenSocket(fd);
    EXPECT_EQ(fd, kNoSocket) << pszHost;
    EXPECT_NE(nError, 0) << pszHost;
  }
}

TEST_F(Win32Sockets, WakeUpRequestToAClosedPortGivesUp) {
  CEndpoint endpoint;
  {
    CSocket listener(Listen(AF_INET, "127.0.0.1"));
    ASSERT_TRUE(ReadBoundEndpoint(static_cast<intptr_t>(listener.Get()), endpoint));
  }  // closed: nothing listens there now
  SendWakeUpRequest(endpoint, 1000);  // returns, having reached nothing
}

}  // namespace
}  // namespace qal
