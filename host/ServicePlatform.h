// The service host's platform objects on this system, as the process entry
// uses them: the machine's service manager with its log, the console manager
// with its log, and the installer. On Linux: systemd, the journal and the
// systemd installer; on Windows: the Service Control Manager, the Windows
// event log and the SCM installer. The console pieces are the platform's
// console service manager and the standard-error log.
#pragma once

#include <memory>
#include <string>

#include "host/EventLogs.h"
#include "host/IServiceInstaller.h"
#include "host/IServiceManager.h"

namespace qal {

struct CServicePlatform {
  std::string strManagerName;  // the service manager, for messages ("systemd")
  std::unique_ptr<IServiceManager> pServiceManager;
  std::unique_ptr<IEventLog> pServiceLog;
  std::unique_ptr<IServiceManager> pConsoleManager;
  std::unique_ptr<IEventLog> pConsoleLog;
  std::unique_ptr<IServiceInstaller> pInstaller;
};

// Creates the real objects; none of them has done anything yet.
CServicePlatform CreateServicePlatform();

}  // namespace qal
