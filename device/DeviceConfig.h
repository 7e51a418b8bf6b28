// The settings of the device layer: the default user PIN and the vendor
// library file of each supported manufacturer. Read from config.ini when the
// service starts and handed to the device objects in their environment
// (CDeviceEnv).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/SharedLibrarySuffix.h"

namespace qal {

class CIniFile;

struct CDeviceConfig {
  // The user PIN a device object presents until it is given another one
  // (config.ini: section "device", key "defaultpin").
  std::string strDefaultPin = "20486197";

  // Key "isolate": each vendor library in a worker process of its own ("yes",
  // the default), or in the service's process ("no").
  bool bIsolate = true;

  // Key "timeout": seconds a library command may take in its worker before
  // the worker is ended (default 30; values are kept within 1 to 600).
  unsigned nTimeoutSeconds = 30;

  // The vendor library files (section "libraries"): an absolute path, or a
  // path relative to the executable's folder. The defaults end in the
  // platform's library suffix (SKF_APP.so, SKF_APP.dll).
  std::string strSkfAppFile = std::string("SKF_APP") + kSharedLibrarySuffix;                // key "SKF_APP"
  std::string strSmartCtcApiHidFile = std::string("SmartCTCAPIHID") + kSharedLibrarySuffix;  // key "SmartCTCAPIHID"
  std::string strMrvcaCspFile = std::string("MRVCACsp11_3000GM") + kSharedLibrarySuffix;     // key "MRVCACsp11_3000GM"

  // Further vendor libraries: every other key of section "libraries" with
  // its file, in the order of the file ("Longmai=/opt/longmai/libskf.so").
  std::vector<std::pair<std::string, std::string>> vecMoreLibraries;

  // Section "manufacturers": a manufacturer text as devices report it and
  // the key of the library that serves it, in the order of the file
  // ("ACME Smart Keys Co.=SmartCTCAPIHID"). See device/LibraryChoice.h.
  std::vector<std::pair<std::string, std::string>> vecManufacturers;
};

// The settings that ini holds; a missing section or key gives its default.
CDeviceConfig LoadDeviceConfig(const CIniFile& ini);

}  // namespace qal
