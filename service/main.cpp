// qalservice: installs, uninstalls or runs the local smart-key service.
#include "platform/ILibraryLoader.h"
#include "platform/ModulePath.h"
#include "platform/ServicePlatform.h"
#include "service/KeyWebServer.h"
#include "service/ProcessEntry.h"

int main(int argc, char** argv) {
  qal::CServicePlatform servicePlatform = qal::CreateServicePlatform();
  qal::CProcessPlatform platform;
  platform.strManagerName = servicePlatform.strManagerName;
  platform.pServiceManager = servicePlatform.pServiceManager.get();
  platform.pServiceLog = servicePlatform.pServiceLog.get();
  platform.pConsoleManager = servicePlatform.pConsoleManager.get();
  platform.pConsoleLog = servicePlatform.pConsoleLog.get();
  platform.pInstaller = servicePlatform.pInstaller.get();
  platform.strModuleFolder = qal::GetExecutableFolder();
  // The real device environment: the system's loader, and the vendor
  // libraries beside the executable unless config.ini gives absolute paths.
  platform.serverFactory = [](const qal::CIniFile& ini, const std::string& strHost, int nPort,
                              const qal::WarningLog& warn) {
    return qal::CreateKeyWebServer(ini, strHost, nPort, warn, qal::SystemLibraryLoader(),
                                   qal::GetExecutableFolder());
  };
  return qal::RunProcessEntry(qal::JoinCommandLine(argc, argv), platform);
}
