// What a route handler knows about its request besides the parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qal {

struct CRequestInfo {
  // The page's origin: the Origin header when there is one (the text "null"
  // included), else the "scheme://host[:port]" part of the Referer header,
  // else nullopt.
  std::optional<std::string> optOrigin;
  // The Host header as sent; nullopt when there is none.
  std::optional<std::string> optHost;
  // The connection's socket (a descriptor or a socket handle), for the
  // check of the peer's user; -1 when there is none.
  intptr_t nSocket = -1;
};

}  // namespace qal
