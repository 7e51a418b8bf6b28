#include "host/ServicePlatform.h"

namespace qal {

CServicePlatform CreateServicePlatform() {
  CServicePlatform platform;
  platform.strManagerName = "systemd";
  platform.pServiceManager = CreateSystemdServiceManager();
  platform.pServiceLog = CreateJournalEventLog();
  platform.pConsoleManager = CreateConsoleServiceManager();
  platform.pConsoleLog = CreateConsoleEventLog();
  platform.pInstaller = CreateDefaultSystemdInstaller();
  return platform;
}

}  // namespace qal
