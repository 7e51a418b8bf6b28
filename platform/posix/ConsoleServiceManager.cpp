// The console service manager: the service in the foreground of a terminal.
#include <signal.h>

#include <mutex>

#include "platform/IServiceManager.h"
#include "platform/posix/SignalDispatcher.h"
#include "platform/posix/StderrLine.h"

namespace qal {
namespace {

class CConsoleServiceManager final : public IServiceManager {
 public:
  bool Run(const std::string& strName, IServiceHandler& handler) override {
    m_strName = strName;
    return m_dispatcher.Run(handler, {SIGINT, SIGTERM});
  }

  bool RegisterControlHandler(const std::string& strName) override { return true; }

  // The framework reports the status again after every control; the console
  // shows a line only when the state or the exit code changes.
  void SetStatus(const CServiceStatus& status) override {
    {
      std::lock_guard<std::mutex> lock(m_mutexShown);
      if (status.dwCurrentState == m_dwShownState && status.dwWin32ExitCode == m_dwShownExitCode) return;
      m_dwShownState = status.dwCurrentState;
      m_dwShownExitCode = status.dwWin32ExitCode;
    }
    std::string line = m_strName + ": status " + ServiceStateName(status.dwCurrentState);
    if (status.dwWin32ExitCode != 0) line += " (exit code " + std::to_string(status.dwWin32ExitCode) + ")";
    WriteStderrLine(line);
    if (status.dwCurrentState == kServiceStopped) m_dispatcher.NotifyStopped();
  }

 private:
  CSignalDispatcher m_dispatcher;
  std::string m_strName;  // set before the service thread starts, read only afterwards
  std::mutex m_mutexShown;
  uint32_t m_dwShownState = 0;  // no state has this value
  uint32_t m_dwShownExitCode = 0;
};

}  // namespace

std::unique_ptr<IServiceManager> CreateConsoleServiceManager() {
  return std::make_unique<CConsoleServiceManager>();
}

}  // namespace qal
