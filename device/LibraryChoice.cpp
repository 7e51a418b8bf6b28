#include "device/LibraryChoice.h"

#include "base/TextCompare.h"
#include "device/DeviceConfig.h"

namespace qal {
namespace {

// The three built-in libraries, in their listing order, with the
// manufacturer each serves unless a mapping says otherwise.
struct CBuiltIn {
  const char* szKey;
  const char* szManufac;
  const std::string CDeviceConfig::*pFile;
};

constexpr CBuiltIn kBuiltIns[] = {
    {"SKF_APP", "HSIC", &CDeviceConfig::strSkfAppFile},
    {"SmartCTCAPIHID", "SMartKey", &CDeviceConfig::strSmartCtcApiHidFile},
    {"MRVCACsp11_3000GM", "Feitian Technologies Co., Ltd.", &CDeviceConfig::strMrvcaCspFile},
};

CLibrarySlot Slot(const CBuiltIn& builtIn, const CDeviceConfig& config) {
  return {builtIn.szKey, config.*builtIn.pFile};
}

}  // namespace

std::vector<CLibrarySlot> ConfiguredLibraries(const CDeviceConfig& config) {
  std::vector<CLibrarySlot> vecSlots;
  for (const CBuiltIn& builtIn : kBuiltIns) vecSlots.push_back(Slot(builtIn, config));
  for (const auto& [strKey, strFile] : config.vecMoreLibraries) vecSlots.push_back({strKey, strFile});
  return vecSlots;
}

bool IsBuiltInLibraryKey(const std::string& strKey) {
  for (const CBuiltIn& builtIn : kBuiltIns) {
    if (EqualsIgnoreCase(strKey, builtIn.szKey)) return true;
  }
  return false;
}

bool FindLibrary(const std::string& strKey, const CDeviceConfig& config, CLibrarySlot& slot) {
  for (const CLibrarySlot& candidate : ConfiguredLibraries(config)) {
    if (EqualsIgnoreCase(strKey, candidate.strKey)) {
      slot = candidate;
      return true;
    }
  }
  return false;
}

CLibrarySlot LibraryFor(const std::string& strManufac, const CDeviceConfig& config) {
  CLibrarySlot slot;
  for (const auto& [strText, strKey] : config.vecManufacturers) {
    if (EqualsIgnoreCase(strManufac, strText) && FindLibrary(strKey, config, slot)) return slot;
  }
  for (const CBuiltIn& builtIn : kBuiltIns) {
    if (EqualsIgnoreCase(strManufac, builtIn.szManufac)) return Slot(builtIn, config);
  }
  return Slot(kBuiltIns[0], config);
}

std::vector<std::string> ManufacturersFor(const std::string& strKey, const CDeviceConfig& config) {
  std::vector<std::string> vecTexts;
  auto add = [&](const std::string& strText) {
    if (!EqualsIgnoreCase(LibraryFor(strText, config).strKey, strKey)) return;
    for (const std::string& strHave : vecTexts) {
      if (EqualsIgnoreCase(strHave, strText)) return;
    }
    vecTexts.push_back(strText);
  };
  for (const CBuiltIn& builtIn : kBuiltIns) add(builtIn.szManufac);
  CLibrarySlot slot;
  for (const auto& [strText, strMapped] : config.vecManufacturers) {
    if (FindLibrary(strMapped, config, slot)) add(strText);  // a mapping to no library is ignored
  }
  return vecTexts;
}

}  // namespace qal
