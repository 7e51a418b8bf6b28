// Lets everyone into a file or folder through its access list, for the
// Windows tests of the checks that refuse such files. (Wine keeps access
// lists as Unix modes, so only rights that a mode can hold stay set there.)
#pragma once

#include <windows.h>

#include <string>

namespace qal::test {

// Gives everyone dwRights on strPath, beside what its access list holds; false when that fails.
bool GrantEveryone(const std::string& strPath, DWORD dwRights);

}  // namespace qal::test
