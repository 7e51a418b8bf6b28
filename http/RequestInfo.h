// What a route handler knows about its request besides the parameters.
#pragma once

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
};

}  // namespace qal
