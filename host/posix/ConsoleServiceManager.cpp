// The console service manager: the service in the foreground of a terminal.
#include <signal.h>

#include "host/ConsoleStatus.h"
#include "host/IServiceManager.h"
#include "host/posix/SignalDispatcher.h"

namespace qal {
namespace {

class CConsoleServiceManager final : public IServiceManager {
 public:
  bool Run(const std::string& strName, IServiceHandler& handler) override {
    m_status.SetName(strName);
    return m_dispatcher.Run(handler, {SIGINT, SIGTERM});
  }

  bool RegisterControlHandler(const std::string& strName) override { return true; }

  void SetStatus(const CServiceStatus& status) override {
    m_status.Show(status);
    if (status.eState == EServiceState::kStopped) m_dispatcher.NotifyStopped();
  }

 private:
  CSignalDispatcher m_dispatcher;
  CConsoleStatus m_status;
};

}  // namespace

std::unique_ptr<IServiceManager> CreateConsoleServiceManager() {
  return std::make_unique<CConsoleServiceManager>();
}

}  // namespace qal
