#include "http/CRequestGuard.h"

namespace qal {
namespace {

constexpr size_t kMaxLoggedBytes = 200;

}  // namespace

std::string LogSafeText(const std::string& text) {
  std::string out = text.substr(0, kMaxLoggedBytes);
  for (char& c : out) {
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  if (text.size() > kMaxLoggedBytes) out += "...";
  return out;
}

CRequestGuard::CRequestGuard(COriginList origins, CHostList hosts, WarningFn fnWarn, NowFn fnNow)
    : m_origins(std::move(origins)),
      m_hosts(std::move(hosts)),
      m_fnWarn(std::move(fnWarn)),
      m_fnNow(std::move(fnNow)) {}

bool CRequestGuard::Admits(const CRequestInfo& request) {
  if (!m_hosts.Allows(request.optHost ? request.optHost->c_str() : nullptr)) {
    const std::string host = LogSafeText(*request.optHost);
    Warn("host " + host, [&] {
      return "request for host " + host +
             " refused; the Host header must name 127.0.0.1, localhost, [::1] or the [setting] host of config.ini";
    });
    return false;
  }
  if (m_origins.Allows(request.optOrigin)) return true;
  if (!request.optOrigin) {
    Warn("no origin", [] {
      return std::string(
          "request from no origin refused; it sent neither Origin nor Referer, which only \"*\" in "
          "[security] origins in config.ini allows");
    });
  } else {
    const std::string origin = LogSafeText(*request.optOrigin);
    Warn("origin " + origin, [&] {
      return "request from origin " + origin + " refused; add it to [security] origins in config.ini to allow it";
    });
  }
  return false;
}

void CRequestGuard::Warn(const std::string& key, const std::function<std::string()>& fnText) {
  if (!m_fnWarn) return;
  if (m_throttle.ShouldWrite(key, m_fnNow())) m_fnWarn(fnText());
}

}  // namespace qal
