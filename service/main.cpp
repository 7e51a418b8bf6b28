// qalservice: installs, uninstalls or runs the local smart-key service.
#include "platform/IEventLog.h"
#include "platform/ILibraryLoader.h"
#include "platform/IServiceInstaller.h"
#include "platform/IServiceManager.h"
#include "platform/ModulePath.h"
#include "service/KeyWebServer.h"
#include "service/ProcessEntry.h"

int main(int argc, char** argv) {
  std::unique_ptr<qal::IServiceManager> pSystemd = qal::CreateSystemdServiceManager();
  std::unique_ptr<qal::IServiceManager> pConsole = qal::CreateConsoleServiceManager();
  std::unique_ptr<qal::IEventLog> pJournal = qal::CreateJournalEventLog();
  std::unique_ptr<qal::IEventLog> pConsoleLog = qal::CreateConsoleEventLog();
  std::unique_ptr<qal::IServiceInstaller> pInstaller = qal::CreateDefaultSystemdInstaller();
  qal::CProcessPlatform platform;
  platform.pServiceManager = pSystemd.get();
  platform.pServiceLog = pJournal.get();
  platform.pConsoleManager = pConsole.get();
  platform.pConsoleLog = pConsoleLog.get();
  platform.pInstaller = pInstaller.get();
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
