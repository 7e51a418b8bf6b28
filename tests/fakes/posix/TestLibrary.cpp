#include <dlfcn.h>

#include <cstdio>

#include "tests/fakes/TestLibrary.h"

#include "platform/ModulePath.h"

namespace qal::test {

void* LoadTestLibrary(const std::string& strPath, std::string& strError) {
  void* hLibrary = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (hLibrary == nullptr) strError = dlerror();
  return hLibrary;
}

void* FindTestFunction(void* hLibrary, const char* szName) { return dlsym(hLibrary, szName); }

bool ExportedNames(const std::string& strPath, std::vector<std::string>& vecNames, std::string& strError) {
  const std::string strCommand = "nm -D --defined-only '" + strPath + "'";
  FILE* pPipe = ::popen(strCommand.c_str(), "r");
  if (pPipe == nullptr) {
    strError = "cannot run " + strCommand;
    return false;
  }
  char szLine[512];
  while (std::fgets(szLine, sizeof szLine, pPipe)) {
    std::string strLine(szLine);
    strLine.erase(strLine.find_last_not_of("\r\n") + 1);
    vecNames.push_back(strLine.substr(strLine.rfind(' ') + 1));
  }
  if (::pclose(pPipe) != 0) {
    strError = strCommand + " failed";
    return false;
  }
  return true;
}

std::string BuildFolder(const char* pszFolder) {
  const std::string strFolder(pszFolder);
  return (strFolder.rfind('/', 0) == 0 ? strFolder : GetExecutableFolder() + strFolder) + "/";
}

}  // namespace qal::test
