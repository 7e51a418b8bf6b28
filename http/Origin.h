// Web origins as this service compares them: the scheme, host and port of a
// page, read from an Origin header, a Referer URL or an entry of the
// [security] origins setting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qal {

struct COrigin {
  static constexpr int kAnyPort = -1;   // an entry "scheme://host:*"
  static constexpr int kNoPort = -2;    // no port given, and the scheme has no default one

  std::string strScheme;  // in lower case
  std::string strHost;    // in lower case; an IPv6 address keeps its brackets
  int nPort = kNoPort;    // the port given, else the scheme's default (http 80, https 443)

  bool operator==(const COrigin&) const = default;
};

// Parses "scheme://host", "scheme://host:port" and, when bAllowAnyPort,
// "scheme://host:*"; one trailing "/" is ignored. The scheme is a letter
// followed by letters, digits, "+", "-" or "."; the host is a bracketed IPv6
// address or a name of letters, digits, "-", "." and "_"; the port has one
// to five digits and is at most 65535. Anything else (a path, user
// information, a query, an empty host) gives nullopt.
std::optional<COrigin> ParseOrigin(std::string_view text, bool bAllowAnyPort = false);

// The "scheme://host[:port]" part of a URL (a Referer header), as written:
// the text up to the first "/", "?" or "#" after "://". nullopt when there is
// no "://", or nothing follows it. The part is not checked here; ParseOrigin
// judges it.
std::optional<std::string> OriginOfUrl(std::string_view url);

}  // namespace qal
