#include "device/DeviceConfig.h"

#include "platform/IniFile.h"

namespace qal {

CDeviceConfig LoadDeviceConfig(const CIniFile& ini) {
  CDeviceConfig config;
  config.strDefaultPin = ini.GetString("device", "defaultpin", config.strDefaultPin);
  config.strSkfAppFile = ini.GetString("libraries", "SKF_APP", config.strSkfAppFile);
  config.strSmartCtcApiHidFile = ini.GetString("libraries", "SmartCTCAPIHID", config.strSmartCtcApiHidFile);
  config.strMrvcaCspFile = ini.GetString("libraries", "MRVCACsp11_3000GM", config.strMrvcaCspFile);
  return config;
}

}  // namespace qal
