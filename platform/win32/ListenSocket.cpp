// The listening socket on Windows: SO_EXCLUSIVEADDRUSE before the bind, so
// that no other program can bind the port beside the service (nor the service
// beside a program that holds it exclusively); a socket that child processes
// do not inherit.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <iterator>
#include <memory>

#include "platform/ListenSocket.h"

namespace qal {

intptr_t OpenListenSocket(const std::string& strHost, int nPort, int& nSocketError) {
  nSocketError = 0;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* pList = nullptr;
  const std::string strPort = std::to_string(static_cast<u_short>(nPort));
  if (::getaddrinfo(strHost.c_str(), strPort.c_str(), &hints, &pList) != 0 || pList == nullptr) return kNoSocket;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(pList, &::freeaddrinfo);
  SOCKET s = ::WSASocketW(pList->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED |
                                                                                      WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    nSocketError = ::WSAGetLastError();
    return kNoSocket;
  }
  BOOL bExclusive = TRUE;
  u_long nonBlocking = 1;
  if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&bExclusive),
                   sizeof bExclusive) != 0 ||
      ::bind(s, pList->ai_addr, static_cast<int>(pList->ai_addrlen)) != 0 || ::listen(s, 128) != 0 ||
      ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    nSocketError = ::WSAGetLastError();
    ::closesocket(s);
    return kNoSocket;
  }
  return static_cast<intptr_t>(s);
}

void CloseListenSocket(intptr_t fd) {
  if (fd != kNoSocket) ::closesocket(static_cast<SOCKET>(fd));
}

}  // namespace qal
