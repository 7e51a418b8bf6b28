// The dispatcher's command table: command names, compared with "funname" in
// table order without regard to ASCII letter case, and what each one runs.
#pragma once

#include <string>

#include "protocol/RequestRecord.h"

namespace qal {

// Runs one command on the request record and returns the reply plaintext.
using CommandFn = std::string (*)(CRequestRecord& record);

struct SCommand {
  const char* szName;
  CommandFn pfnRun;
};

// The row whose name equals funname (letter case ignored), or null.
const SCommand* FindCommand(const std::string& funname);

}  // namespace qal
