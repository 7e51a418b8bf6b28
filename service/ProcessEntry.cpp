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
  if (EqualsIgnoreCase(strCommandLine, "/install")) {
    Say(service.Install() ? "service installed" : "install failed");
    platform.pInstaller->Start(service.GetName());
  } else if (EqualsIgnoreCase(strCommandLine, "/uninstall")) {
    Say(service.Uninstall() ? "service uninstalled" : "uninstall failed");
  } else if (!service.Run()) {
    if (bConsole) {
      Say("could not run the service");
    } else {
      Say(("not started by " + platform.strManagerName + "; run with /console to run in the foreground").c_str());
    }
  }
  return 1;
}

}  // namespace qal
