// The service's command table: every command that "funname" can name, with
// what it runs and what its reply carries. Adding a command is writing its
// operation (one file here) and adding its row.
#pragma once

#include "protocol/CommandTable.h"

namespace qal {

// "getcer", "getsig", "verify", "usbkey" (each runs its operation, then the
// JSON reply is written with the row's members whatever the outcome) and
// "customstr" (its fixed text).
CCommandTable KeyCommands();

}  // namespace qal
