#include <cstring>
#include <memory>
#include <vector>

#include "device/CDeviceEnv.h"
#include "device/CGmDevice.h"
#include "device/LibraryChoice.h"
#include "operations/FormatField.h"
#include "operations/Operations.h"

namespace qal {
namespace {

// A text of the device record: its bytes up to the first NUL, never more than the field's width.
template <size_t N>
std::string FieldText(const CHAR (&field)[N]) {
  const void* pNul = std::memchr(field, '\0', N);
  return std::string(field, pNul ? static_cast<size_t>(static_cast<const CHAR*>(pNul) - field) : N);
}

CDeviceEntry EntryOf(const Struct_DEVINFO& info) {
  return {FieldText(info.Issuer), FieldText(info.Label), FieldText(info.Manufacturer), FieldText(info.SerialNumber)};
}

}  // namespace

void DoUsbKey(CDeviceEnv& env, CRequestRecord& record) {
  // One object per configured library, asked in this order (the three
  // built-in ones, then the others as config.ini lists them); what goes wrong
  // inside one library only shortens the list. All stay until the end and
  // are destroyed in reverse order.
  std::vector<std::unique_ptr<CGmDevice>> vecObjects;
  std::vector<Struct_DEVINFO> vecDevices;
  for (const CLibrarySlot& library : ConfiguredLibraries(env.Config())) {
    vecObjects.push_back(std::make_unique<CGmDevice>(library, env));
    (void)vecObjects.back()->ListDevices(vecDevices);
  }
  while (!vecObjects.empty()) vecObjects.pop_back();
  for (const Struct_DEVINFO& info : vecDevices) record.devices.push_back(EntryOf(info));
  FormatStatus(record.errcode, 0);
}

}  // namespace qal
