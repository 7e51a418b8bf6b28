// The status line that a console service manager shows: one line on standard
// error per change of the state or the exit code. The framework reports the
// status again after every control, so repeated reports of the same status
// show nothing. Safe to call from several threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "host/IServiceManager.h"

namespace qal {

class CConsoleStatus {
 public:
  // The name that starts every line; set before the service thread starts.
  void SetName(const std::string& strName) { m_strName = strName; }

  // Shows "<name>: status RUNNING" (with " (exit code N)" when it is not 0)
  // unless it is the line shown last.
  void Show(const CServiceStatus& status);

 private:
  std::string m_strName;
  std::mutex m_mutex;
  std::optional<EServiceState> m_eShownState;  // none before the first line
  uint32_t m_dwShownExitCode = 0;
};

}  // namespace qal
