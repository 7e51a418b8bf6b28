// Decides whether a "/cer" request may run its command: when the guard
// requires it, the program at the other end of the connection must run as
// the user this process runs as (checked first: a local program can send any
// header it likes); then its Host header must pass the host list and its
// origin the origin list. Every refusal is
// reported as a warning naming the refused origin ("no origin" when it has
// none) or the refused Host, at most once a minute for each; the request's
// parameters are never part of it. Admits may be called from any thread.
#pragma once

#include <functional>
#include <string>

#include "http/CHostList.h"
#include "http/COriginList.h"
#include "http/CWarningThrottle.h"
#include "http/RequestInfo.h"

namespace qal {

enum class EAdmission {
  kAdmitted,
  kOriginRefused,  // the origin or the Host header is refused
  kUserRefused,    // the connection comes from a program of another user
};

class CRequestGuard {
 public:
  // Receives the text of one warning; called with no lock of the caller's held.
  using WarningFn = std::function<void(const std::string& strText)>;
  using NowFn = std::function<CWarningThrottle::Clock::time_point()>;

  // fnWarn may be empty (refusals are then not reported); fnNow is the
  // throttle's clock, replaced by tests.
  CRequestGuard(COriginList origins, CHostList hosts, WarningFn fnWarn = {},
                NowFn fnNow = &CWarningThrottle::Clock::now);

  // Set before the first request: requests from programs of other users
  // (or of a user the system does not tell) are refused, where the platform
  // can tell (CanTellPeerUser).
  void RequireSameUser(bool bRequire) { m_bSameUser = bRequire; }

  // Whether the request may run its command, or why not (after the warning,
  // if one is due).
  EAdmission Check(const CRequestInfo& request);
  bool Admits(const CRequestInfo& request) { return Check(request) == EAdmission::kAdmitted; }

 private:
  // Writes the text that fnText makes unless key has had its warning within
  // the last minute (a refused flood then builds no text).
  void Warn(const std::string& key, const std::function<std::string()>& fnText);

  const COriginList m_origins;
  const CHostList m_hosts;
  const WarningFn m_fnWarn;
  const NowFn m_fnNow;
  bool m_bSameUser = false;
  CWarningThrottle m_throttle;
};

// A header's text fit for one log line: bytes outside printable ASCII become
// "?", and a text over 200 bytes is cut there and ends with "...".
std::string LogSafeText(const std::string& text);

}  // namespace qal
