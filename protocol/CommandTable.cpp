#include "protocol/CommandTable.h"

#include "operations/Operations.h"
#include "protocol/Dispatcher.h"
#include "protocol/ResponseBuilder.h"
#include "common/TextCompare.h"

namespace qal {
namespace {

std::string RunGetCer(CRequestRecord& r) { DoGetCer(r, 1); return BuildResponse(r); }
std::string RunGetSig(CRequestRecord& r) { DoGetSig(r); return BuildResponse(r); }
std::string RunVerify(CRequestRecord& r) { DoVerify(r); return BuildResponse(r); }
std::string RunUsbKey(CRequestRecord& r) { DoUsbKey(r); return BuildResponse(r); }
std::string RunCustomStr(CRequestRecord&) { return CustomStrText(); }

// Key commands run their operation on the record, then the reply is built
// from the record whatever the outcome. Adding a command is adding a row.
const SCommand kCommands[] = {
    {"getcer", &RunGetCer},
    {"getsig", &RunGetSig},
    {"verify", &RunVerify},
    {"usbkey", &RunUsbKey},
    {"customstr", &RunCustomStr},
};

}  // namespace

const SCommand* FindCommand(const std::string& funname) {
  for (const SCommand& row : kCommands) {
    if (EqualsIgnoreCase(funname, row.szName)) return &row;
  }
  return nullptr;
}

}  // namespace qal
