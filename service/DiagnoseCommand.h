// "qalservice /diagnose": reads config.ini as the service would (from its
// folder, only when it passes the ownership check), then prints the
// report of operations/Diagnosis.h on standard output. Never presents a PIN,
// never signs. Returns the exit code: 0 when at least one usable key was
// found, 1 otherwise.
#pragma once

#include <string>

namespace qal {

class ILibraryLoader;

// strConfigFolder holds config.ini, strLibFolder the library files that are
// not absolute; both with a trailing "/". With [device] isolate = yes each
// library is examined in a worker process started from strWorkerExe, and each
// library's section is printed as soon as it is done: a library that crashes
// or does not answer within [device] timeout is named with what happened
// ("ended by signal 11 in SKF_EnumDev", "did not answer within 30 s"), and the
// others are still reported.
int RunDiagnoseCommand(const std::string& strConfigFolder, const std::string& strLibFolder, ILibraryLoader& loader,
                       const std::string& strWorkerExe);

}  // namespace qal
