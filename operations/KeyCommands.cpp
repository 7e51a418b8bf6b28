#include "operations/KeyCommands.h"

#include "operations/Operations.h"
#include "protocol/CustomStr.h"
#include "protocol/ResponseBuilder.h"

namespace qal {

CCommandTable KeyCommands(std::shared_ptr<CDeviceEnv> pEnv) {
  return {
      {"getcer", [pEnv](CRequestRecord& r) { DoGetCer(*pEnv, r, 1); }, kReplyCerdata},
      {"getsig", [pEnv](CRequestRecord& r) { DoGetSig(*pEnv, r); }, kReplyPinrtry | kReplySigndst},
      {"verify", [pEnv](CRequestRecord& r) { DoVerify(*pEnv, r); }, kReplyPinrtry},
      {"usbkey", [pEnv](CRequestRecord& r) { DoUsbKey(*pEnv, r); }, kReplyDevices, nullptr, true},
      {"customstr", nullptr, 0, &CustomStrText()},
  };
}

}  // namespace qal
