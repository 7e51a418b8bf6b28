#include <memory>
#include <vector>

#include "device/CDeviceEnv.h"
#include "device/CGmDevice.h"
#include "device/LibraryChoice.h"
#include "operations/FormatField.h"
#include "operations/Operations.h"

namespace qal {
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
  for (const Struct_DEVINFO& info : vecDevices) record.devices.push_back(DeviceEntryOf(info));
  FormatStatus(record.errcode, 0);
}

}  // namespace qal
