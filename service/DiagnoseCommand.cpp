#include "service/DiagnoseCommand.h"

#include <cstdio>

#include "base/IniFile.h"
#include "device/CDeviceEnv.h"
#include "device/DeviceConfig.h"
#include "operations/Diagnosis.h"
#include "platform/FileTrust.h"

namespace qal {

int RunDiagnoseCommand(const std::string& strConfigFolder, const std::string& strLibFolder, ILibraryLoader& loader) {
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
  const int nUsable = DiagnoseKeys(env, strReport);
  std::fputs(strReport.c_str(), stdout);
  std::fflush(stdout);
  return nUsable > 0 ? 0 : 1;
}

}  // namespace qal
