#include "operations/FormatField.h"
#include "operations/KeyFrame.h"
#include "operations/Operations.h"

namespace qal {

void DoVerify(CDeviceEnv& env, CRequestRecord& record) {
  ULONG ulRcount = 0;
  CGmDevice device(record.manufac, env);
  ULONG status = OpenKey(device, record, false);
  if (status == 0) {
    // The empty text too is presented as the PIN: the default PIN is never the one tested.
    device.SetPin(record.pincode);
    status = device.VerifyPin(ulRcount);
  }
  FormatField(record.pinrtry, "%u", static_cast<unsigned>(ulRcount));
  FormatStatus(record.errcode, status);
}

}  // namespace qal
