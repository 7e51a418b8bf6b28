// qalservice: installs, uninstalls or runs the local smart-key service.
#include <cstdlib>
#include <string>

#include "host/ServicePlatform.h"
#include "platform/IClock.h"
#include "platform/ILibraryLoader.h"
#include "platform/ModulePath.h"
#include "service/DiagnoseCommand.h"
#include "service/KeyWebServer.h"
#include "service/ProcessEntry.h"
#include "worker/WorkerMain.h"

namespace {

// A folder named by the build (QAL_CONFIG_DIR, QAL_LIBRARY_DIR: the
// package's /etc/qalservice and /usr/lib/qalservice), with a "/" at its end;
// the executable's folder when the build names none (a build tree).
std::string BuildFolder(const char* pszBuilt) {
  std::string folder = pszBuilt;
  if (folder.empty()) return qal::GetExecutableFolder();
  return folder.back() == '/' ? folder : folder + "/";
}

// The folder of config.ini: $QAL_CONFIG_DIR when it is set (tests run an
// installed service with a config.ini of their own), else the build's.
std::string ConfigFolder() {
  const char* pszEnv = std::getenv("QAL_CONFIG_DIR");
  return BuildFolder(pszEnv != nullptr && *pszEnv != '\0' ? pszEnv : QAL_CONFIG_DIR);
}

}  // namespace

int main(int argc, char** argv) {
  // A vendor library's worker process, started by the service itself.
  if (argc == 2 && std::string(argv[1]) == qal::kWorkerSwitch) return qal::RunSkfWorker(qal::SystemLibraryLoader());
  qal::CServicePlatform servicePlatform = qal::CreateServicePlatform();
  qal::CProcessPlatform platform;
  platform.strManagerName = servicePlatform.strManagerName;
  platform.pServiceManager = servicePlatform.pServiceManager.get();
  platform.pServiceLog = servicePlatform.pServiceLog.get();
  platform.pConsoleManager = servicePlatform.pConsoleManager.get();
  platform.pConsoleLog = servicePlatform.pConsoleLog.get();
  platform.pInstaller = servicePlatform.pInstaller.get();
  platform.strModuleFolder = ConfigFolder();
  // The real device environment: the system's loader, and the vendor
  // libraries in the build's library folder (beside the executable in a
  // build tree) unless config.ini gives absolute paths; the system's clock.
  qal::ILibraryLoader& loader = qal::SystemLibraryLoader();
  platform.pLoader = &loader;
  platform.serverFactory = [&loader](const qal::CIniFile& ini, const std::string& strHost, int nPort,
                                     const qal::WarningLog& warn) {
    return qal::CreateKeyWebServer(ini, strHost, nPort, warn, loader, qal::SystemClock(),
                                   BuildFolder(QAL_LIBRARY_DIR), qal::GetExecutablePath());
  };
  platform.fnDiagnose = [&loader] {
    return qal::RunDiagnoseCommand(ConfigFolder(), BuildFolder(QAL_LIBRARY_DIR), loader, qal::GetExecutablePath());
  };
  return qal::RunProcessEntry(qal::JoinCommandLine(argc, argv), platform);
}
