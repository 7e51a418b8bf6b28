#include <windows.h>

#include <string>

#include "tests/fakes/TestLibrary.h"

#include "platform/ModulePath.h"

namespace qal::test {

void* LoadTestLibrary(const std::string& strPath, std::string& strError) {
  HMODULE hLibrary = ::LoadLibraryA(strPath.c_str());
  if (hLibrary == nullptr) strError = strPath + ": cannot be loaded (error " + std::to_string(::GetLastError()) + ")";
  return reinterpret_cast<void*>(hLibrary);
}

void* FindTestFunction(void* hLibrary, const char* szName) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(hLibrary), szName));
}

// The build names its folders with forward slashes; Windows wants backslashes.
std::string BuildFolder(const char* pszFolder) {
  std::string strFolder(pszFolder);
  for (char& c : strFolder) {
    if (c == '/') c = '\\';
  }
  const bool bAbsolute = strFolder.size() > 1 && strFolder[1] == ':';
  return (bAbsolute ? strFolder : GetExecutableFolder() + strFolder) + "\\";
}

}  // namespace qal::test
