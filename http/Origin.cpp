#include "http/Origin.h"

#include "base/AsciiCase.h"

namespace qal {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsScheme(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return false;
  for (char c : s) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool IsHostName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// "[...]" holding hexadecimal digits, ":" and "." (an IPv4 tail) only.
bool IsBracketedAddress(std::string_view s) {
  if (s.size() < 4 || s.front() != '[' || s.back() != ']') return false;
  for (char c : s.substr(1, s.size() - 2)) {
    if (!IsHex(c) && c != ':' && c != '.') return false;
  }
  return true;
}

std::optional<int> ParsePort(std::string_view s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  int n = 0;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > 65535) return std::nullopt;
  return n;
}

int DefaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return COrigin::kNoPort;
}

}  // namespace

std::optional<COrigin> ParseOrigin(std::string_view text, bool bAllowAnyPort) {
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos || !IsScheme(text.substr(0, sep))) return std::nullopt;
  std::string_view authority = text.substr(sep + 3);

  // The host ends after the closing bracket of an IPv6 address, else at the first ":".
  const bool bBracketed = !authority.empty() && authority[0] == '[';
  size_t hostEnd = bBracketed ? authority.find(']') : authority.find(':');
  if (bBracketed) {
    if (hostEnd == std::string_view::npos) return std::nullopt;
    ++hostEnd;
  }
  const std::string_view host = authority.substr(0, hostEnd);
  if (!(bBracketed ? IsBracketedAddress(host) : IsHostName(host))) return std::nullopt;

  COrigin origin;
  origin.strScheme = AsciiLowered(std::string(text.substr(0, sep)));
  origin.strHost = AsciiLowered(std::string(host));
  origin.nPort = DefaultPort(origin.strScheme);
  if (hostEnd == std::string_view::npos || hostEnd == authority.size()) return origin;
  if (authority[hostEnd] != ':') return std::nullopt;
  const std::string_view port = authority.substr(hostEnd + 1);
  if (bAllowAnyPort && port == "*") {
    origin.nPort = COrigin::kAnyPort;
    return origin;
  }
  std::optional<int> nPort = ParsePort(port);
  if (!nPort) return std::nullopt;
  origin.nPort = *nPort;
  return origin;
}

std::optional<std::string> OriginOfUrl(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const size_t end = url.find_first_of("/?#", sep + 3);
  if (end == sep + 3 || sep + 3 == url.size()) return std::nullopt;
  return std::string(url.substr(0, end));
}

}  // namespace qal
