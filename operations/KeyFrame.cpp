#include "operations/KeyFrame.h"

namespace qal {

ULONG OpenKey(CGmDevice& device, const CRequestRecord& record, bool withContainer) {
  ULONG status = device.ConnectBySerial(record.manufac, record.sserial);
  if (status == 0) status = device.OpenLevel(1, kApplicationName);
  if (status == 0 && withContainer) status = device.OpenLevel(2, kContainerName);
  return status;
}

}  // namespace qal
