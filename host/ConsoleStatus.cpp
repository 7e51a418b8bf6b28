#include "host/ConsoleStatus.h"

#include "host/StderrLine.h"

namespace qal {

void CConsoleStatus::Show(const CServiceStatus& status) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (status.eState == m_eShownState && status.nExitCode == m_nShownExitCode) return;
    m_eShownState = status.eState;
    m_nShownExitCode = status.nExitCode;
  }
  std::string line = m_strName + ": status " + ServiceStateName(status.eState);
  if (status.nExitCode != 0) line += " (exit code " + std::to_string(status.nExitCode) + ")";
  WriteStderrLine(line);
}

}  // namespace qal
