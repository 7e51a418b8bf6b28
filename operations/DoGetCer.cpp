#include "operations/FormatField.h"
#include "operations/KeyFrame.h"
#include "operations/Operations.h"

namespace qal {

void DoGetCer(CDeviceEnv& env, CRequestRecord& record, int certFlag) {
  CGmDevice device(record.manufac, env);
  ULONG status = OpenKey(device, record, true);
  if (status == 0) status = device.ExportCert(record.cerdata, certFlag == 1);
  FormatStatus(record.errcode, status);
}

}  // namespace qal
