// The wake-up request on Windows, through WinInet: InternetOpenA,
// InternetConnectA, HttpOpenRequestA of "GET shutdown HTTP/1.0" and
// HttpSendRequestW. WinInet waits for a reply, which a stopping server never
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

#include "platform/WakeUpRequest.h"
#include "platform/win32/Win32Handle.h"

namespace qal {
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
