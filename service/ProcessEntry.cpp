#include "service/ProcessEntry.h"

#include <cstdio>

#include "base/TextCompare.h"
#include "service/CQalService.h"

namespace qal {
namespace {

void Say(const char* pszText) { std::fprintf(stderr, "qalservice: %s\n", pszText); }

}  // namespace

std::string JoinCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

int RunProcessEntry(const std::string& strCommandLine, const CProcessPlatform& platform) {
  if (EqualsIgnoreCase(strCommandLine, "/diagnose")) return platform.fnDiagnose();
  bool bConsole = EqualsIgnoreCase(strCommandLine, "/console");
  IServiceManager& manager = bConsole ? *platform.pConsoleManager : *platform.pServiceManager;
  IEventLog& eventLog = bConsole ? *platform.pConsoleLog : *platform.pServiceLog;
  CQalService service(manager, *platform.pInstaller, eventLog, platform.strModuleFolder,
                      platform.serverFactory);
  service.SetLogRequests(bConsole);
  // Scripts tell an install's or an uninstall's outcome by the exit code.
  if (EqualsIgnoreCase(strCommandLine, "/install")) {
    const bool bInstalled = service.Install();
    Say(bInstalled ? "service installed" : "install failed");
    platform.pInstaller->Start(service.GetName());
    return bInstalled ? 0 : 1;
  }
  if (EqualsIgnoreCase(strCommandLine, "/uninstall")) {
    const bool bUninstalled = service.Uninstall();
    Say(bUninstalled ? "service uninstalled" : "uninstall failed");
    return bUninstalled ? 0 : 1;
  }
  if (!service.Run()) {
    if (bConsole) {
      Say("could not run the service");
    } else {
      Say(("not started by " + platform.strManagerName + "; run with /console to run in the foreground").c_str());
    }
  }
  return 1;
}

}  // namespace qal
