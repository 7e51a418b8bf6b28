#include "protocol/CommandTable.h"

#include "base/TextCompare.h"

namespace qal {

const SCommand* FindCommand(const CCommandTable& commands, const std::string& funname) {
  for (const SCommand& row : commands) {
    if (EqualsIgnoreCase(funname, row.strName)) return &row;
  }
  return nullptr;
}

}  // namespace qal
