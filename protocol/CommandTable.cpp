#include "protocol/CommandTable.h"

#include "base/TextCompare.h"

namespace qal {

const CCommand* FindCommand(const CCommandTable& commands, const std::string& funname) {
  for (const CCommand& row : commands) {
    if (EqualsIgnoreCase(funname, row.strName)) return &row;
  }
  return nullptr;
}

}  // namespace qal
