// The pages that may use "/cer": the value of [security] origins.
//
// Entries, separated by blanks and/or commas: "scheme://host" (the scheme's
// default port), "scheme://host:port", "scheme://host:*" (any port), "null"
// (pages with an opaque origin, which send "Origin: null") and "*" (any page,
// and requests that carry no origin at all). Scheme and host are compared
// without ASCII letter case, a trailing "/" is ignored (see Origin.h). The
// object does not change once made, so any thread may read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/Origin.h"

namespace qal {

class COriginList {
 public:
  // Allows no page.
  COriginList() = default;

  // The list in force when config.ini does not set the key: http and https
  // on any port of 127.0.0.1, localhost and [::1] (pages from this machine).
  static COriginList Default();

  // Reads a value of the setting. An entry that does not parse is skipped and,
  // when pvecSkipped is given, appended to it as written. An empty value gives
  // a list that allows no page.
  static COriginList Parse(std::string_view text, std::vector<std::string>* pvecSkipped = nullptr);

  // True when a request whose origin is origin may run its command. origin is
  // the text of its Origin header or the origin part of its Referer; nullopt
  // (no origin at all) is allowed only by "*". A text that is not an origin
  // is allowed only by "*" too.
  bool Allows(const std::optional<std::string>& origin) const;

 private:
  std::vector<COrigin> m_vecOrigins;
  bool m_bAnyPage = false;    // "*"
  bool m_bNullOrigin = false; // "null"
};

}  // namespace qal
