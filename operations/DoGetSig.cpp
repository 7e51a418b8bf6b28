#include "operations/FormatField.h"
#include "operations/KeyFrame.h"
#include "operations/Operations.h"

namespace qal {

void DoGetSig(CDeviceEnv& env, CRequestRecord& record) {
  ULONG ulRcount = 0;
  CGmDevice device(record.manufac, env);
  ULONG status = OpenKey(device, record, true);
  if (status == 0) {
    // An empty pincode leaves the device object's default PIN in place.
    if (!record.pincode.empty()) device.SetPin(record.pincode);
    status = device.SignData(reinterpret_cast<const BYTE*>(record.signsrc.data()),
                             static_cast<ULONG>(record.signsrc.size()), record.signdst, ulRcount);
  }
  FormatField(record.pinrtry, "%u", static_cast<unsigned>(ulRcount));
  FormatStatus(record.errcode, status);
}

}  // namespace qal
