// The systemd service manager: a Type=notify service that reports through
// sd_notify and takes SIGTERM as the stop control.
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <mutex>

#include "host/IServiceManager.h"
#include "host/posix/SignalDispatcher.h"

namespace qal {
namespace {

bool HasEnv(const char* pszName) {
  const char* psz = std::getenv(pszName);
  return psz != nullptr && *psz != '\0';
}

std::string NotifyText(const CServiceStatus& status) {
  switch (status.eState) {
    case EServiceState::kStartPending: return "STATUS=Starting";
    case EServiceState::kRunning: return "READY=1\nSTATUS=Running";
    case EServiceState::kStopPending: return "STOPPING=1\nSTATUS=Stopping";
    case EServiceState::kStopped:
      if (status.dwWin32ExitCode != 0) {
        return "STATUS=Stopped\nERRNO=" + std::to_string(status.dwWin32ExitCode);
      }
      return "STATUS=Stopped";
    default: return std::string("STATUS=") + ServiceStateName(status.eState);
  }
}

class CSystemdServiceManager final : public IServiceManager {
 public:
  bool Run(const std::string& strName, IServiceHandler& handler) override {
    // systemd puts both into the environment of a Type=notify service it starts.
    if (!HasEnv("INVOCATION_ID") || !HasEnv("NOTIFY_SOCKET")) return false;
    return m_dispatcher.Run(handler, {SIGTERM});
  }

  bool RegisterControlHandler(const std::string& strName) override { return true; }

  void SetStatus(const CServiceStatus& status) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      sd_notify(0, NotifyText(status).c_str());
    }
    if (status.eState == EServiceState::kStopped) m_dispatcher.NotifyStopped();
  }

 private:
  CSignalDispatcher m_dispatcher;
  std::mutex m_mutex;  // keeps the reports in the order in which they were made
};

}  // namespace

std::unique_ptr<IServiceManager> CreateSystemdServiceManager() {
  return std::make_unique<CSystemdServiceManager>();
}

}  // namespace qal
