#include "operations/KeyCommands.h"

#include "operations/Operations.h"
#include "protocol/CustomStr.h"
#include "protocol/ResponseBuilder.h"

namespace qal {

CCommandTable KeyCommands() {
  return {
      {"getcer", [](CRequestRecord& r) { DoGetCer(r, 1); }, kReplyCerdata},
      {"getsig", &DoGetSig, kReplyPinrtry | kReplySigndst},
      {"verify", &DoVerify, kReplyPinrtry},
      {"usbkey", &DoUsbKey, kReplyDevices},
      {"customstr", nullptr, 0, &CustomStrText()},
  };
}

}  // namespace qal
