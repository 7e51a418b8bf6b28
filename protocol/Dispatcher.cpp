#include "protocol/Dispatcher.h"

#include "common/ChannelCipher.h"
#include "protocol/CommandTable.h"
#include "protocol/RequestReader.h"

namespace qal {

std::string DispatchRequest(const std::string& data, std::string& callback, const IClock& clock) {
  CRequestRecord devinfo;
  if (data.empty()) return "unknown stream";

  std::string datinfo = DecipherRequest(data, clock);
  if (datinfo.empty() || datinfo[0] != '{') return "unknown stream";

  (void)ReadRequest(devinfo, datinfo);  // a text that is not JSON leaves the record empty
  if (!devinfo.calback.empty()) callback = devinfo.calback;

  const SCommand* command = FindCommand(devinfo.funname);
  if (command == nullptr) return "unknown command";
  return command->pfnRun(devinfo);
}

}  // namespace qal
