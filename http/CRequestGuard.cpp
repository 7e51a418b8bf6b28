#include "http/CRequestGuard.h"

#include "platform/PeerUser.h"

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

EAdmission CRequestGuard::Check(const CRequestInfo& request) {
  if (m_bSameUser && CanTellPeerUser()) {
    const EPeerUser peer = request.nSocket >= 0 ? PeerUserOf(request.nSocket) : EPeerUser::kUnknown;
    if (peer == EPeerUser::kOther) {
      Warn("other user", [] {
        return std::string(
            "request from a program of another user refused; only programs of the user the service runs as "
            "may send it commands ([security] sameuser in config.ini)");
      });
      return EAdmission::kUserRefused;
    }
    if (peer == EPeerUser::kUnknown) {
      Warn("unknown user", [] {
        return std::string(
            "request refused: the user of the program that sent it is not known ([security] sameuser in config.ini)");
      });
      return EAdmission::kUserRefused;
    }
  }
  if (!m_hosts.Allows(request.optHost ? request.optHost->c_str() : nullptr)) {
    const std::string host = LogSafeText(*request.optHost);
    Warn("host " + host, [&] {
      return "request for host " + host +
             " refused; the Host header must name 127.0.0.1, localhost, [::1] or the [setting] host of config.ini";
    });
    return EAdmission::kOriginRefused;
  }
  if (m_origins.Allows(request.optOrigin)) return EAdmission::kAdmitted;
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
  return EAdmission::kOriginRefused;
}

void CRequestGuard::Warn(const std::string& key, const std::function<std::string()>& fnText) {
  if (!m_fnWarn) return;
  if (m_throttle.ShouldWrite(key, m_fnNow())) m_fnWarn(fnText());
}

}  // namespace qal
