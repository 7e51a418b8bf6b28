// Enumeration of names and devices, and the search for one key.
#include <cstring>
#include <string_view>

#include "base/TextCompare.h"
#include "common/NameList.h"
#include "device/CGmDevice.h"
#include "device/DeviceField.h"

namespace qal {
namespace {

constexpr ULONG kNameBufferSize = 4096;

}  // namespace

ULONG CGmDevice::EnumNames(ELevel eKind, std::vector<std::string>& vecNames) {
  char szbuff[kNameBufferSize] = {};
  ULONG ulsize = kNameBufferSize;
  ULONG rv = SAR_FAIL;
  if (eKind == ELevel::kDevice) {
    rv = m_fn.SKF_EnumDev(TRUE, szbuff, &ulsize);
  } else if (eKind == ELevel::kApplication) {
    rv = m_fn.SKF_EnumApplication(m_hDev, szbuff, &ulsize);
  } else if (eKind == ELevel::kContainer) {
    rv = m_fn.SKF_EnumContainer(m_hApp, szbuff, &ulsize);
  }
  // The whole buffer is walked whatever the library reports back as its size.
  SplitNameList(szbuff, sizeof(szbuff), vecNames);
  return rv;
}

// Binds the library, then connects each present device in the library's
// order and hands its record to visit, until visit returns true. Devices that
// fail to connect or to report their record are skipped.
template <typename Visit>
ULONG CGmDevice::WalkDevices(Visit visit) {
  if (!BindLibrary()) return SAR_FAIL;
  Struct_DEVINFO devinfo;
  std::memset(&devinfo, 0, sizeof(devinfo));
  std::vector<std::string> vecNames;
  ULONG rv = EnumNames(ELevel::kDevice, vecNames);
  if (rv != SAR_OK) return rv;
  for (const std::string& strName : vecNames) {
    if (OpenLevel(ELevel::kDevice, strName) != SAR_OK) continue;
    if (m_fn.SKF_GetDevInfo(m_hDev, &devinfo) != SAR_OK) continue;
    if (visit(devinfo)) break;
  }
  return SAR_OK;
}

ULONG CGmDevice::ListDevices(std::vector<Struct_DEVINFO>& vecDevices) {
  return WalkDevices([&vecDevices](const Struct_DEVINFO& devinfo) {
    vecDevices.push_back(devinfo);
    return false;
  });
}

ULONG CGmDevice::ConnectBySerial(const std::string& strManufac, const std::string& strSerial) {
  bool bMatched = false;
  ULONG rv = WalkDevices([&](const Struct_DEVINFO& devinfo) {
    bMatched = EqualsIgnoreCase(strManufac, FieldText(devinfo.Manufacturer)) &&
               EqualsIgnoreCase(strSerial, FieldText(devinfo.SerialNumber));
    return bMatched;
  });
  if (rv != SAR_OK) return rv;
  return bMatched ? SAR_OK : QAL_NO_MATCHING_DEVICE;
}

}  // namespace qal
