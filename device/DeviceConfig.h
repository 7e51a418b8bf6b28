// The settings of the device layer: the default user PIN and the vendor
// library file of each supported manufacturer.
//
// The process reads them once from config.ini at start-up (LoadDeviceConfig),
// stores them with SetDeviceConfig before any other thread exists, and every
// CGmDevice built afterwards reads them through GetDeviceConfig. They are not
// changed later, so reading them needs no lock.
#pragma once

#include <string>

namespace qal {

class CIniFile;

struct CDeviceConfig {
  // The user PIN a device object presents until it is given another one
  // (config.ini: section "device", key "defaultpin").
  std::string strDefaultPin = "20486197";

  // The vendor library files (section "libraries"): an absolute path, or a
  // path relative to the executable's folder.
  std::string strSkfAppFile = "SKF_APP.so";                // key "SKF_APP"
  std::string strSmartCtcApiHidFile = "SmartCTCAPIHID.so";  // key "SmartCTCAPIHID"
  std::string strMrvcaCspFile = "MRVCACsp11_3000GM.so";     // key "MRVCACsp11_3000GM"
};

// The settings that ini holds; a missing section or key gives its default.
CDeviceConfig LoadDeviceConfig(const CIniFile& ini);

// Stores the process-wide settings. Called once at start-up, before any
// thread that creates device objects exists.
void SetDeviceConfig(const CDeviceConfig& config);

// The process-wide settings: the defaults until SetDeviceConfig was called.
const CDeviceConfig& GetDeviceConfig();

}  // namespace qal
