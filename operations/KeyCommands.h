// The service's command table: every command that "funname" can name, with
// what it runs and what its reply carries. Adding a command is writing its
// operation (one file here) and adding its row.
#pragma once

#include <memory>

#include "protocol/CommandTable.h"

namespace qal {

class CDeviceEnv;

// "getcer", "getsig", "verify", "usbkey" (each runs its operation on the
// keys of pEnv, then the JSON reply is written with the row's members
// whatever the outcome) and "customstr" (its fixed text). The rows share
// pEnv, which lives as long as the last copy of the table.
CCommandTable KeyCommands(std::shared_ptr<CDeviceEnv> pEnv);

}  // namespace qal
