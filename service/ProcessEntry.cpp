/*
 * Turns the command line into one action and an exit code. The words are compared one after
 * another and the first match returns. Help, version and diagnosis are handled before a service
 * object exists; installing, uninstalling and running share one CQalService, wired to either the
 * console's or the service manager's side of the platform.
 */
#include "service/ProcessEntry.h"

#include <cstdio>

#include "base/TextCompare.h"
#include "base/Version.h"
#include "service/CQalService.h"

namespace qal {
namespace {

void Say(const char* pszText) { std::fprintf(stderr, "qalservice: %s\n", pszText); }

// This text is separate from the comparisons in RunProcessEntry and AsksForHelp, so a new option
// has to be added in both places.
constexpr const char kUsage[] =
    "Usage: qalservice [/console | /install | /uninstall | /diagnose | --help | --version]\n"
    "\n"
    "The local service that lets web pages use a GM/T 0016 (SKF) USB key.\n"
    "\n"
    "  /console    run in the foreground, with one line per request; Ctrl+C stops it\n"
    "  /install    install the service and have the service manager start it\n"
    "  /uninstall  remove the service\n"
    "  /diagnose   report on the vendor libraries and the keys plugged in (never\n"
    "              presents a PIN, never signs); exit code 0 when a key is usable\n"
    "  --help      this text (also -h and /?)\n"
    "  --version   the version\n"
    "\n"
    "Without one of these the service runs under the service manager, which starts it.\n";

bool AsksForHelp(const std::string& strCommandLine) {
  return EqualsIgnoreCase(strCommandLine, "--help") || EqualsIgnoreCase(strCommandLine, "-h") ||
         strCommandLine == "/?";
}

// Help and version go to standard output, for a pipe or a pager.
int Print(const std::string& strText) {
  std::fputs(strText.c_str(), stdout);
  // The text may still sit in the buffer after fputs, so the flush is what shows a failed write,
  // such as one to a full disk, and turns it into exit code 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

std::string JoinCommandLine(int argc, const char* const* argv) {
  std::string line;
  // Starts at 1 to leave out the program name. An argument that itself contains a blank looks the
  // same as two arguments afterwards.
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

int RunProcessEntry(const std::string& strCommandLine, const CProcessPlatform& platform) {
  if (AsksForHelp(strCommandLine)) return Print(kUsage);
  if (EqualsIgnoreCase(strCommandLine, "--version")) return Print(std::string("qalservice ") + kProjectVersion + "\n");
  if (EqualsIgnoreCase(strCommandLine, "/diagnose")) return platform.fnDiagnose();
  bool bConsole = EqualsIgnoreCase(strCommandLine, "/console");
  // The pointers are dereferenced without a check, here and in the constructor call below, so they
  // must be set before any path that reaches this point.
  IServiceManager& manager = bConsole ? *platform.pConsoleManager : *platform.pServiceManager;
  IEventLog& eventLog = bConsole ? *platform.pConsoleLog : *platform.pServiceLog;
  CQalService service(manager, *platform.pInstaller, eventLog, *platform.pLoader, platform.strModuleFolder,
                      platform.serverFactory);
  // Must precede Run; request lines are asked for only in the foreground, where someone is
  // watching the console.
  service.SetLogRequests(bConsole);
  // Scripts tell an install's or an uninstall's outcome by the exit code.
  if (EqualsIgnoreCase(strCommandLine, "/install")) {
    const bool bInstalled = service.Install();
    Say(bInstalled ? "service installed" : "install failed");
    // What Start gives is not looked at: the exit code speaks for the installation alone.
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
      // The joined string is a temporary that lives until Say returns, so passing its c_str() is
      // valid.
      Say(("not started by " + platform.strManagerName + "; run with /console to run in the foreground").c_str());
    }
  }
  return 1;
}

}  // namespace qal
