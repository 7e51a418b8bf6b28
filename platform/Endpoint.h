// A listening endpoint: the numeric address and the port a socket is bound
// to, as the server reads them back from its own listener (the real port when
// port 0 was asked for).
#pragma once

#include <cstdint>
#include <string>

namespace qal {

struct CEndpoint {
  std::string strHost;  // numeric address text
  int nPort = 0;
};

// "host:port" for a log line, an IPv6 address in brackets ("[::1]:9123").
inline std::string HostPortText(const std::string& strHost, int nPort) {
  const bool bIpv6 = strHost.find(':') != std::string::npos;
  return (bIpv6 ? "[" + strHost + "]" : strHost) + ":" + std::to_string(nPort);
}

// The address and port that the socket fd (a descriptor or a socket handle,
// as libevent's evutil_socket_t holds it) is bound to. False when they cannot
// be read.
[[nodiscard]] bool ReadBoundEndpoint(intptr_t fd, CEndpoint& endpoint);

// True when the peer of the connected, non-blocking socket fd has closed its
// side (or the connection failed); data still unread counts as not closed.
// Reads nothing away.
[[nodiscard]] bool PeerHasClosed(intptr_t fd);

}  // namespace qal
