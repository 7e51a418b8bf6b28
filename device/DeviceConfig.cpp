#include "device/DeviceConfig.h"

#include "platform/IniFile.h"

namespace qal {
namespace {

CDeviceConfig& ProcessConfig() {
  static CDeviceConfig s_config;
  return s_config;
}

}  // namespace

CDeviceConfig LoadDeviceConfig(const CIniFile& ini) {
  CDeviceConfig config;
  config.strDefaultPin = ini.GetString("device", "defaultpin", config.strDefaultPin);
  config.strSkfAppFile = ini.GetString("libraries", "SKF_APP", config.strSkfAppFile);
  config.strSmartCtcApiHidFile = ini.GetString("libraries", "SmartCTCAPIHID", config.strSmartCtcApiHidFile);
  config.strMrvcaCspFile = ini.GetString("libraries", "MRVCACsp11_3000GM", config.strMrvcaCspFile);
  return config;
}

void SetDeviceConfig(const CDeviceConfig& config) { ProcessConfig() = config; }

const CDeviceConfig& GetDeviceConfig() { return ProcessConfig(); }

}  // namespace qal
