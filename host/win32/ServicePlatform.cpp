/*
 * Gathers the Windows parts of the service host: a manager and a log for the SCM, another pair for
 * the console, and the installer.
 */
#include "host/ServicePlatform.h"

namespace qal {
namespace {

// What the Services console shows for the service.
constexpr char kServiceDescription[] =
    "Lets web pages on this computer use a USB smart key (GM/T 0016 SKF) over a local HTTP port.";

}  // namespace

CServicePlatform CreateServicePlatform() {
  CServicePlatform platform;
  platform.strManagerName = "the service control manager";
  platform.pServiceManager = CreateScmServiceManager();
  platform.pServiceLog = CreateWindowsEventLog();
  platform.pConsoleManager = CreateConsoleServiceManager();
  platform.pConsoleLog = CreateConsoleEventLog();
  // The installer keeps this text until Create sets it on the new service.
  platform.pInstaller = CreateScmInstaller(kServiceDescription);
  return platform;
}

}  // namespace qal
