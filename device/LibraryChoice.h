// Which vendor library serves a manufacturer, and which libraries "usbkey"
// asks: the one table of manufacturers and library keys.
//
// config.ini's [libraries] has three built-in keys, each with a default
// file and a manufacturer of its own ("HSIC": SKF_APP, "SMartKey":
// SmartCTCAPIHID, "Feitian Technologies Co., Ltd.": MRVCACsp11_3000GM), and
// any further key names a further library. [manufacturers] maps the
// manufacturer text that devices report to a library key. Texts and keys are
// compared without regard to ASCII letter case. Stateless.
#pragma once

#include <string>
#include <vector>

namespace qal {

struct CDeviceConfig;

// One configured vendor library: its key in [libraries] and its file.
struct CLibrarySlot {
  std::string strKey;
  std::string strFile;
};

// Every configured library, in the order "usbkey" asks them: the three
// built-in ones, then the further keys in the order of config.ini.
std::vector<CLibrarySlot> ConfiguredLibraries(const CDeviceConfig& config);

// The library for a manufacturer: the one its [manufacturers] mapping names
// (a mapping to a key that no library has is ignored); else the built-in one
// of the three built-in names; else SKF_APP, the empty text included.
CLibrarySlot LibraryFor(const std::string& strManufac, const CDeviceConfig& config);

// The manufacturer texts that lead pages to the library with this key: its
// built-in name and the [manufacturers] texts that name it (those that
// LibraryFor gives it for). SKF_APP also serves every other text, an ignored
// mapping's included, which the list does not show.
std::vector<std::string> ManufacturersFor(const std::string& strKey, const CDeviceConfig& config);

// True for SKF_APP, SmartCTCAPIHID and MRVCACsp11_3000GM, letter case ignored.
bool IsBuiltInLibraryKey(const std::string& strKey);

// The library with this key, letter case ignored; false when none has it.
bool FindLibrary(const std::string& strKey, const CDeviceConfig& config, CLibrarySlot& slot);

}  // namespace qal
