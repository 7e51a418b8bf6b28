#include "host/ConsoleStatus.h"

#include "host/StderrLine.h"

namespace qal {

void CConsoleStatus::Show(const CServiceStatus& status) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (status.eState == m_eShownState && status.dwWin32ExitCode == m_dwShownExitCode) return;
    m_eShownState = status.eState;
    m_dwShownExitCode = status.dwWin32ExitCode;
  }
  std::string line = m_strName + ": status " + ServiceStateName(status.eState);
  if (status.dwWin32ExitCode != 0) line += " (exit code " + std::to_string(status.dwWin32ExitCode) + ")";
  WriteStderrLine(line);
}

}  // namespace qal
