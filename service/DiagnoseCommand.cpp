#include "service/DiagnoseCommand.h"

#include <cstdio>

#include "base/IniFile.h"
#include "device/CDeviceEnv.h"
#include "device/DeviceConfig.h"
#include "operations/Diagnosis.h"
#include "device/LibraryChoice.h"
#include "platform/FileTrust.h"
#include "platform/WorkerProcess.h"
#include "worker/CKeyRunner.h"
#include "worker/CLibraryWorker.h"

namespace qal {
namespace {

// Written at once, so a reader sees each library's section as it is done.
void Print(std::string& strText) {
  std::fputs(strText.c_str(), stdout);
  std::fflush(stdout);
  strText.clear();
}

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
  CLibraryWorker worker(SWorkerSettings{library.strKey, strPath, ConfigWithPaths(env), strWorkerExe,
                                        std::chrono::seconds(env.Config().nTimeoutSeconds), nullptr});
  CRequestRecord record;
  record.devname = std::to_string(nKeys);
  if (worker.Run(EKeyOp::kDiagnose, record) == EWorkerResult::kAnswered) {
    strSection = record.cerdata;
    nKeys = Number(record.signdst);
    return Number(record.pinrtry);
  }
  strSection = "\nLibrary " + library.strKey + "\n  file:                     " + strPath +
               "\n  worker:                   FAILED: the library " + worker.LastFailure() +
               "; the service answers its commands with an error\n";
  return 0;
}

}  // namespace

int RunDiagnoseCommand(const std::string& strConfigFolder, const std::string& strLibFolder, ILibraryLoader& loader,
                       const std::string& strWorkerExe) {
  const std::string strConfig = strConfigFolder + "config.ini";
  std::string strReport = "qalservice: smart keys and vendor libraries\n\n";
  CIniFile ini;
  std::string strWhy;
  switch (CheckTrustedFile(strConfig, strWhy)) {
    case ETrust::kTrusted:
      (void)ini.Load(strConfig);
      strReport += "config.ini: " + strConfig + "\n";
      break;
    case ETrust::kMissing:
      strReport += "config.ini: " + strConfig + " does not exist; the defaults hold\n";
      break;
    case ETrust::kRefused:
      strReport += "config.ini: NOT READ, the defaults hold: " + strWhy + "\n";
      break;
  }
  CDeviceEnv env(LoadDeviceConfig(ini), loader, strLibFolder);
  const bool bIsolate = env.Config().bIsolate && WorkerProcessesSupported();
  int nUsable = 0;
  if (!bIsolate) {
    nUsable = DiagnoseKeys(env, strReport);
    Print(strReport);
  } else {
    DiagnoseMappings(env.Config(), strReport);
    Print(strReport);
    int nKeys = 0;
    for (const CLibrarySlot& library : ConfiguredLibraries(env.Config())) {
      std::string strSection;
      nUsable += DiagnoseInWorker(env, library, strWorkerExe, nKeys, strSection);
      Print(strSection);
    }
    std::string strSummary;
    DiagnoseSummary(nUsable, nKeys, strSummary);
    Print(strSummary);
  }
  return nUsable > 0 ? 0 : 1;
}

}  // namespace qal
