// The sockets on Windows: Winsock 2.2, started once per process by WSAStartup
// and ended by WSACleanup when the process exits; no broken-pipe signal (a
// send to a closed connection fails with WSAECONNRESET or WSAECONNABORTED on
// the calling thread); getsockname and inet_ntop of Winsock for the bound
// endpoint; and the wake-up request through WinInet.
//
// The wake-up request uses InternetOpenA, InternetConnectA, HttpOpenRequestA
// of "GET shutdown HTTP/1.0" and HttpSendRequestW. WinInet waits for a reply, which a stopping server never
// sends: the wait ends when the server closes the connection, or after the
// time-out.
//
// The session goes direct, not through the machine's proxy setting: the
// request must reach this machine's own listener, and a proxy would carry it
// to the proxy's "localhost" instead (the stop would then wait its full time
// and end the server thread by force).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wininet.h>

#include "platform/Socket.h"
#include "platform/win32/Win32Handle.h"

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

using CInternetHandle = CWin32Handle<HINTERNET, &::InternetCloseHandle>;

// The host to connect to for a listener bound to the endpoint: loopback for
// the any-address; IPv6 addresses in brackets, as WinInet wants them.
std::string TargetHost(const std::string& strHost) {
  in6_addr v6{};
  if (strHost == "0.0.0.0") return "127.0.0.1";
  if (::inet_pton(AF_INET6, strHost.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_UNSPECIFIED(&v6) ? "[::1]" : "[" + strHost + "]";
  }
  return strHost;
}

void SetTimeouts(HINTERNET hInternet, int timeoutMs) {
  DWORD dwTimeout = static_cast<DWORD>(timeoutMs);
  for (DWORD dwOption : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT,
                         INTERNET_OPTION_RECEIVE_TIMEOUT}) {
    ::InternetSetOptionA(hInternet, dwOption, &dwTimeout, sizeof dwTimeout);
  }
}

}  // namespace

void SendWakeUpRequest(const CEndpoint& endpoint, int timeoutMs) {
  CInternetHandle hInternet(::InternetOpenA("", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  if (!hInternet) return;
  SetTimeouts(hInternet.Get(), timeoutMs);
  const std::string strHost = TargetHost(endpoint.strHost);
  CInternetHandle hConnect(::InternetConnectA(hInternet.Get(), strHost.c_str(),
                                              static_cast<INTERNET_PORT>(endpoint.nPort), "", "",
                                              INTERNET_SERVICE_HTTP, INTERNET_FLAG_PASSIVE, 0));
  if (!hConnect) return;
  CInternetHandle hRequest(::HttpOpenRequestA(hConnect.Get(), "GET", "shutdown", "HTTP/1.0", nullptr, nullptr,
                                              INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI, 1));
  if (!hRequest) return;
  (void)::HttpSendRequestW(hRequest.Get(), nullptr, 0, nullptr, 0);
  // The handles close in reverse order: the request, the connection, the session.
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
