// The port probe over Winsock: a blocking socket whose sends and receives
// time out (SO_SNDTIMEO, SO_RCVTIMEO); a refused connection to loopback is
// reported by connect itself.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/PortProbe.h"
#include "platform/win32/Win32Socket.h"

namespace qal {
namespace {

constexpr size_t kHeadMax = 1024;

}  // namespace

EPortProbe ProbeListener(const CEndpoint& endpoint, int timeoutMs, std::string& strHead) {
  strHead.clear();
  if (!StartSocketLibrary()) return EPortProbe::kNothing;
  const std::string strHost =
      endpoint.strHost == "0.0.0.0" ? "127.0.0.1" : endpoint.strHost == "::" ? "::1" : endpoint.strHost;
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* pList = nullptr;
  if (::getaddrinfo(strHost.c_str(), std::to_string(endpoint.nPort).c_str(), &hints, &pList) != 0) {
    return EPortProbe::kNothing;
  }
  CSocket sock(::socket(pList->ai_family, SOCK_STREAM, IPPROTO_TCP));
  const bool bConnected = sock.Get() != INVALID_SOCKET &&
                          ::connect(sock.Get(), pList->ai_addr, static_cast<int>(pList->ai_addrlen)) == 0;
  ::freeaddrinfo(pList);
  if (!bConnected) return EPortProbe::kNothing;
  const DWORD dwTimeout = static_cast<DWORD>(timeoutMs);
  ::setsockopt(sock.Get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&dwTimeout), sizeof dwTimeout);
  ::setsockopt(sock.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&dwTimeout), sizeof dwTimeout);
  static const char kRequest[] = "GET / HTTP/1.0\r\n\r\n";
  if (::send(sock.Get(), kRequest, static_cast<int>(sizeof kRequest - 1), 0) != static_cast<int>(sizeof kRequest - 1)) {
    return EPortProbe::kSilent;
  }
  char buf[kHeadMax];
  while (strHead.size() < kHeadMax && strHead.find("\r\n\r\n") == std::string::npos) {
    const int n = ::recv(sock.Get(), buf, static_cast<int>(kHeadMax - strHead.size()), 0);
    if (n <= 0) break;
    strHead.append(buf, static_cast<size_t>(n));
  }
  return strHead.empty() ? EPortProbe::kSilent : EPortProbe::kAnswered;
}

}  // namespace qal
