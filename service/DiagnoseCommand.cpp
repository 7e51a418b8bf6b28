/*
 * Builds the diagnosis as text and writes it to standard output: first how config.ini was taken,
 * then the state of the port on each listening address, then the libraries and their keys. The
 * libraries are examined either by one call in this process or one after another in workers. In
 * the worker case a running key count is handed from each library to the next, while the usable
 * keys are summed apart from it and decide the exit code.
 */
#include "service/DiagnoseCommand.h"

#include <cstdio>

#include "base/AsciiCase.h"
#include "base/IniFile.h"
#include "base/Version.h"
#include "device/CDeviceEnv.h"
#include "device/DeviceConfig.h"
#include "operations/Diagnosis.h"
#include "device/LibraryChoice.h"
#include "platform/FileTrust.h"
#include "platform/PortProbe.h"
#include "platform/WorkerProcess.h"
#include "platform/TrustedConfig.h"
#include "service/CQalService.h"
#include "worker/CKeyRunner.h"
#include "worker/CLibraryWorker.h"

namespace qal {
namespace {

// Whether the service's own HTTP header is among the reply's header lines.
bool IsServiceReply(const std::string& strHead) {
  // The whole head is lowered because header names may come in either case. The line breaks in the
  // pattern make it match one complete header line, so "x-server: qalserver" or "server:
  // qalserver/2" does not count.
  return AsciiLowered(strHead).find("\r\nserver: qalserver\r\n") != std::string::npos;
}

// The configured port's state on one address: the service answers there,
// nothing does, or another program holds it (and the service cannot listen there).
std::string PortLine(const std::string& strHost, const CIniFile& ini) {
  CEndpoint endpoint;
  endpoint.strHost = strHost;
  endpoint.nPort = static_cast<int>(ini.GetInt("setting", "port", CQalService::kDefaultPort));
  std::string strHead;
  const EPortProbe probe = ProbeListener(endpoint, 2000, strHead);
  std::string strLine = "port: " + HostPortText(endpoint.strHost, endpoint.nPort) + ", ";
  // Only an answer carrying the service's header counts as the service. An answer without it, like
  // any other probe result except kNothing, falls through to the last text.
  if (probe == EPortProbe::kNothing) return strLine + "free: nothing listens there; the service is not running\n";
  if (probe == EPortProbe::kAnswered && IsServiceReply(strHead)) return strLine + "listening: the service answers there\n";
  return strLine + "HELD BY ANOTHER PROGRAM: the service cannot listen there; end that program, or give the service "
                   "another [setting] port in config.ini and the pages the same port in their baseUrl\n";
}

// Written at once, so a reader sees each library's section as it is done.
void Print(std::string& strText) {
  std::fputs(strText.c_str(), stdout);
  std::fflush(stdout);
  strText.clear();
}

// Reads the leading digits and stops at the first other character: "12 keys" gives 12, while ""
// and "-3" give 0. The limit is tested before the multiplication, so n never exceeds 1000009 and
// cannot overflow: "1234567" stops at 123456.
int Number(const std::string& strText) {
  int n = 0;
  for (char c : strText) {
    if (c < '0' || c > '9' || n > 100000) break;
    n = n * 10 + (c - '0');
  }
  return n;
}

// One library's section from its own worker; its usable keys.
int DiagnoseInWorker(CDeviceEnv& env, const CLibrarySlot& library, const std::string& strWorkerExe, int& nKeys,
                     std::string& strSection) {
  const std::string strPath = env.LibraryPath(library.strFile);
  CLibraryWorker worker(CWorkerSettings{library.strKey, strPath, ConfigWithPaths(env), strWorkerExe,
                                        std::chrono::seconds(env.Config().nTimeoutSeconds), nullptr});
  CRequestRecord record;
  // The request record doubles as the carrier of the report: devname takes the key count so far to
  // the worker, and cerdata, signdst and pinrtry bring back the section, the new count and the
  // usable keys.
  record.devname = std::to_string(nKeys);
  if (worker.Run(EKeyOp::kDiagnose, record) == EWorkerResult::kAnswered) {
    strSection = record.cerdata;
    // The count is replaced, not added to: with 2 keys before, the worker is sent "2", and a reply
    // of "3" is what the next library's worker receives.
    nKeys = Number(record.signdst);
    return Number(record.pinrtry);
  }
  // Without an answer the failure becomes the section. nKeys stays as it was, so the next library
  // goes on from the same count.
  strSection = "\nLibrary " + library.strKey + "\n  file:                     " + strPath +
               "\n  worker:                   FAILED: the library " + worker.LastFailure() +
               "; the service answers its commands with an error\n";
  return 0;
}

}  // namespace

int RunDiagnoseCommand(const std::string& strConfigFolder, const std::string& strLibFolder, ILibraryLoader& loader,
                       const std::string& strWorkerExe) {
  const std::string strConfig = strConfigFolder + "config.ini";
  std::string strReport = std::string("qalservice ") + kProjectVersion + ": smart keys and vendor libraries\n\n";
  CIniFile ini;
  std::string strWhy;
  // No outcome ends the command, since the ports and libraries are reported under the defaults
  // too.
  switch (LoadTrustedConfig(strConfig, ini, strWhy)) {
    case ETrust::kTrusted:
      strReport += "config.ini: " + strConfig + "\n";
      break;
    case ETrust::kMissing:
      strReport += "config.ini: " + strConfig + " does not exist; the defaults hold\n";
      break;
    case ETrust::kRefused:
      strReport += "config.ini: NOT READ, the defaults hold: " + strWhy + "\n";
      break;
  }
  for (const std::string& strHost : ListenHosts(ini.GetString("setting", "host", CQalService::kDefaultHost))) {
    strReport += PortLine(strHost, ini);
  }
  CDeviceEnv env(LoadDeviceConfig(ini), loader, strLibFolder);
  // Workers need both the setting and a platform that supports them; otherwise the libraries are
  // examined in this process, and nothing is printed until DiagnoseKeys has returned.
  const bool bIsolate = env.Config().bIsolate && WorkerProcessesSupported();
  int nUsable = 0;
  if (!bIsolate) {
    nUsable = DiagnoseKeys(env, strReport);
    Print(strReport);
  } else {
    DiagnoseMappings(env.Config(), strReport);
    // Printed before the first worker starts, so the configuration and port lines are visible
    // while a slow library is still being examined.
    Print(strReport);
    int nKeys = 0;
    for (const CLibrarySlot& library : ConfiguredLibraries(env.Config())) {
      std::string strSection;
      nUsable += DiagnoseInWorker(env, library, strWorkerExe, nKeys, strSection);
      Print(strSection);
    }
    std::string strSummary;
    // The summary needs the totals of all libraries, so it comes after the loop.
    DiagnoseSummary(nUsable, nKeys, strSummary);
    Print(strSummary);
  }
  return nUsable > 0 ? 0 : 1;
}

}  // namespace qal
