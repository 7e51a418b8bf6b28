#include "operations/KeyFrame.h"

namespace qal {

ULONG OpenKey(CGmDevice& device, const CRequestRecord& record, bool withContainer) {
  ULONG status = device.ConnectBySerial(record.manufac, record.sserial);
  if (status == 0) status = device.OpenLevel(ELevel::kApplication, kApplicationName);
  if (status == 0 && withContainer) status = device.OpenLevel(ELevel::kContainer, kContainerName);
  return status;
}

}  // namespace qal
