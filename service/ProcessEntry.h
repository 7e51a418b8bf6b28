// The process entry's logic: installs, uninstalls, runs or diagnoses the key
// service, or prints its help or version, as the command line asks, and
// returns the process exit code: for "/install" and "/uninstall" 0 on success
// and 1 on failure; "/diagnose" its own; 0 for the help and the version; and 1
// whenever a run of the service ends.
//
// The whole command line after the program name is compared, ignoring ASCII
// letter case: "/install" creates the service and then asks the service
// manager to start it (whatever the install gave); "/uninstall" removes it;
// "/console" runs the service in the foreground; "/diagnose" reports on the
// vendor libraries and keys and returns what that report returns; "--help",
// "-h" and "/?" print the usage and "--version" the version on standard
// output, both with exit code 0; anything
// else (also "/install x", or nothing) runs it under the service manager.
#pragma once

#include <functional>
#include <string>

#include "service/IWebServer.h"

namespace qal {

class IEventLog;
class ILibraryLoader;
class IServiceInstaller;
class IServiceManager;

// The real or fake platform the entry works with; every pointer must be set.
struct CProcessPlatform {
  IServiceManager* pServiceManager = nullptr;  // the run path
  IEventLog* pServiceLog = nullptr;            // the run, install and uninstall paths
  IServiceManager* pConsoleManager = nullptr;  // "/console"
  IEventLog* pConsoleLog = nullptr;            // "/console"
  IServiceInstaller* pInstaller = nullptr;
  ILibraryLoader* pLoader = nullptr;  // the vendor libraries' loader: its refusals go to the service's log
  std::string strModuleFolder;  // the executable's folder, with a trailing separator
  std::string strManagerName = "the service manager";  // for messages ("systemd")
  WebServerFactory serverFactory;
  std::function<int()> fnDiagnose;  // "/diagnose": its exit code
};

// The words after the program name, joined by single blanks ("" when there are none).
std::string JoinCommandLine(int argc, const char* const* argv);

int RunProcessEntry(const std::string& strCommandLine, const CProcessPlatform& platform);

}  // namespace qal
