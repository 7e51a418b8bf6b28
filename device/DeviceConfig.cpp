#include "device/DeviceConfig.h"

#include <algorithm>

#include "base/IniFile.h"
#include "base/TextCompare.h"
#include "device/LibraryChoice.h"

namespace qal {

CDeviceConfig LoadDeviceConfig(const CIniFile& ini) {
  CDeviceConfig config;
  config.strDefaultPin = ini.GetString("device", "defaultpin", config.strDefaultPin);
  const std::string strIsolate = ini.GetString("device", "isolate", "yes");
  config.bIsolate = !(EqualsIgnoreCase(strIsolate, "no") || EqualsIgnoreCase(strIsolate, "false") || strIsolate == "0");
  config.nTimeoutSeconds = std::clamp<uint32_t>(ini.GetInt("device", "timeout", config.nTimeoutSeconds), 1, 600);
  config.strSkfAppFile = ini.GetString("libraries", "SKF_APP", config.strSkfAppFile);
  config.strSmartCtcApiHidFile = ini.GetString("libraries", "SmartCTCAPIHID", config.strSmartCtcApiHidFile);
  config.strMrvcaCspFile = ini.GetString("libraries", "MRVCACsp11_3000GM", config.strMrvcaCspFile);
  for (auto& [strKey, strFile] : ini.Entries("libraries")) {
    if (!IsBuiltInLibraryKey(strKey)) config.vecMoreLibraries.emplace_back(strKey, strFile);
  }
  config.vecManufacturers = ini.Entries("manufacturers");
  return config;
}

}  // namespace qal
