#include "host/ServicePlatform.h"

namespace qal {

CServicePlatform CreateServicePlatform() {
  CServicePlatform platform;
  platform.strManagerName = "the service control manager";
  platform.pServiceManager = CreateScmServiceManager();
  platform.pServiceLog = CreateWindowsEventLog();
  platform.pConsoleManager = CreateConsoleServiceManager();
  platform.pConsoleLog = CreateConsoleEventLog();
  platform.pInstaller = CreateScmInstaller();
  return platform;
}

}  // namespace qal
