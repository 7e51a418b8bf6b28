// Where the running program's files are: the executable's path and folder,
// and the file of a loaded library. Config.ini and the vendor libraries are
// found beside the executable; the software token keeps its tokens beside
// its own library file.
//
// Safe to call from any thread.
#pragma once

#include <string>

namespace qal {

// The absolute path of the running executable; empty when it cannot be read.
std::string GetExecutablePath();

// The folder of the running executable with a trailing separator, or the
// empty text when it cannot be found. Read once per process: the
// executable's file does not move while it runs.
const std::string& GetExecutableFolder();

// The path of the loaded library (or executable) that holds pAddress, under
// the name it was loaded by (a link named SKF_APP.so keeps its own name),
// made absolute against the current folder of the moment; empty when the
// platform cannot tell.
std::string GetModulePathOf(const void* pAddress);

}  // namespace qal
