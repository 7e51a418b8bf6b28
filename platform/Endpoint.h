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

// The address and port that the socket fd (a descriptor or a socket handle,
// as libevent's evutil_socket_t holds it) is bound to. False when they cannot
// be read.
[[nodiscard]] bool ReadBoundEndpoint(intptr_t fd, CEndpoint& endpoint);

}  // namespace qal
