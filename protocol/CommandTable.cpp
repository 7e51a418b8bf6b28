#include "protocol/CommandTable.h"

#include "protocol/Dispatcher.h"
#include "protocol/ResponseBuilder.h"
#include "protocol/TextCompare.h"

namespace qal {
namespace {

std::string RunCustomStr(CRequestRecord&) { return CustomStrText(); }

// Key commands run their operation on the record, then the reply is built
// from the record whatever the outcome. Adding a command is adding a row.
const SCommand kCommands[] = {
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
