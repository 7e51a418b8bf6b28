#include "device/DeviceConfig.h"

#include "base/IniFile.h"
#include "device/LibraryChoice.h"

namespace qal {

CDeviceConfig LoadDeviceConfig(const CIniFile& ini) {
  CDeviceConfig config;
  config.strDefaultPin = ini.GetString("device", "defaultpin", config.strDefaultPin);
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
