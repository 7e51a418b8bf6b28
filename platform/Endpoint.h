// A listening endpoint: the numeric address and the port a socket is bound
// to, as the server reads them back from its own listener (the real port when
// port 0 was asked for).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The addresses of a [setting] host text: separated by commas or blanks, an
// IPv6 address with or without brackets (given back without them), in the
// order written. Never empty: a text that names none gives itself.
std::vector<std::string> ListenHosts(const std::string& strHosts);

// The address and port that the socket fd (a descriptor or a socket handle,
// as libevent's evutil_socket_t holds it) is bound to. False when they cannot
// be read.
[[nodiscard]] bool ReadBoundEndpoint(intptr_t fd, CEndpoint& endpoint);

// Whether a socket error (errno, or the Winsock error) says that another
// socket holds the address and port.
bool IsAddressInUseError(int nSocketError);

// Whether a socket error says that this machine has no such address, or no
// such address family at all (IPv6 switched off, say).
bool IsAddressUnavailableError(int nSocketError);

}  // namespace qal
