// The tests' own loading of a shared library by file name, beside the
// platform loader under test: the library stays loaded for the life of the
// test program. The system calls live in posix/TestLibrary.cpp and
// win32/TestLibrary.cpp.
#pragma once

#include <string>
#include <vector>

namespace qal::test {

// The handle of the library at strPath, or null with the system's reason in strError.
void* LoadTestLibrary(const std::string& strPath, std::string& strError);
// The address of szName in the library, or null.
void* FindTestFunction(void* hLibrary, const char* szName);

// The names the library file at strPath exports, in no particular order:
// its dynamic symbol table as `nm -D --defined-only` lists it (POSIX), or the
// names of its PE export directory (Windows). False, with the reason in
// strError, when the file cannot be read as such.
bool ExportedNames(const std::string& strPath, std::vector<std::string>& vecNames, std::string& strError);

// A folder of the build named by the build files: absolute, or relative to
// the test program's folder; with a trailing separator.
std::string BuildFolder(const char* pszFolder);

}  // namespace qal::test
