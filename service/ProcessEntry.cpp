#include "service/ProcessEntry.h"

#include <cstdio>

#include "service/CQalService.h"

namespace qal {
namespace {

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  std::string strB(b);
  if (a.size() != strB.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char ca = a[i], cb = strB[i];
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  return true;
}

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
  bool bConsole = EqualsIgnoringCase(strCommandLine, "/console");
  IServiceManager& manager = bConsole ? *platform.pConsoleManager : *platform.pServiceManager;
  IEventLog& eventLog = bConsole ? *platform.pConsoleLog : *platform.pServiceLog;
  CQalService service(manager, *platform.pInstaller, eventLog, platform.strModuleFolder,
                      platform.serverFactory);
  if (EqualsIgnoringCase(strCommandLine, "/install")) {
    Say(service.Install() ? "service installed" : "install failed");
    platform.pInstaller->StartService(service.GetName());
  } else if (EqualsIgnoringCase(strCommandLine, "/uninstall")) {
    Say(service.Uninstall() ? "service uninstalled" : "uninstall failed");
  } else if (!service.Run()) {
    Say(bConsole ? "could not run the service"
                 : "not started by systemd; run with /console to run in the foreground");
  }
  return 1;
}

}  // namespace qal
