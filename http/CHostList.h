// The names a request's Host header may give, against DNS rebinding: a page
// of a foreign site whose name has been made to resolve to 127.0.0.1 reaches
// the service with its own name in the Host header.
//
// Allowed are 127.0.0.1, localhost and [::1], and the service's listening
// addresses that are specific ones (not 0.0.0.0 or ::), each with or
// without a port; letter case is ignored. A request without a Host header
// (HTTP/1.0) passes. The object does not change once made.
#pragma once

#include <string>
#include <vector>

#include "platform/Socket.h"

namespace qal {

class CHostList {
 public:
  // strListenHost is the [setting] host the server listens on (ListenHosts).
  explicit CHostList(const std::string& strListenHost);

  // pszHostHeader is the Host header's value, or null when there is none.
  bool Allows(const char* pszHostHeader) const;

 private:
  std::vector<std::string> m_vecHosts;  // in lower case, IPv6 addresses in brackets
};

}  // namespace qal
