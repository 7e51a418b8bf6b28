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
// not absolute; both with a trailing "/".
int RunDiagnoseCommand(const std::string& strConfigFolder, const std::string& strLibFolder, ILibraryLoader& loader);

}  // namespace qal
