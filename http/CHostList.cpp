#include "http/CHostList.h"

#include "base/TextCompare.h"

namespace qal {
namespace {

bool IsWildcardAddress(const std::string& host) {
  return host.empty() || host == "0.0.0.0" || host == "::" || host == "[::]" || host == "*";
}

// The host part of a Host header value: a bracketed address, or everything
// before the first ":". Empty when what follows the host is not ":" and
// digits (an empty port included, as URIs allow).
std::string_view HostPart(std::string_view value) {
  size_t end = value.find(value.empty() || value[0] != '[' ? ':' : ']');
  if (!value.empty() && value[0] == '[') {
    if (end == std::string_view::npos) return {};
    ++end;
  }
  if (end == std::string_view::npos || end == value.size()) return value;
  if (value[end] != ':') return {};
  for (char c : value.substr(end + 1)) {
    if (c < '0' || c > '9') return {};
  }
  return value.substr(0, end);
}

}  // namespace

CHostList::CHostList(const std::string& strListenHost) : m_vecHosts{"127.0.0.1", "localhost", "[::1]"} {
  for (const std::string& listen : ListenHosts(strListenHost)) {
    if (IsWildcardAddress(listen)) continue;
    std::string host = AsciiLowered(listen);
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    m_vecHosts.push_back(std::move(host));
  }
}

bool CHostList::Allows(const char* pszHostHeader) const {
  if (pszHostHeader == nullptr) return true;
  const std::string_view host = HostPart(pszHostHeader);
  if (host.empty()) return false;
  for (const std::string& allowed : m_vecHosts) {
    if (EqualsIgnoreCase(host, allowed)) return true;
  }
  return false;
}

}  // namespace qal
