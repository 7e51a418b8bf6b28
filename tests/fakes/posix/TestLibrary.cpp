#include <dlfcn.h>

#include "tests/fakes/TestLibrary.h"

#include "platform/ModulePath.h"

namespace qal::test {

void* LoadTestLibrary(const std::string& strPath, std::string& strError) {
  void* hLibrary = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (hLibrary == nullptr) strError = dlerror();
  return hLibrary;
}

void* FindTestFunction(void* hLibrary, const char* szName) { return dlsym(hLibrary, szName); }

std::string BuildFolder(const char* pszFolder) {
  const std::string strFolder(pszFolder);
  return (strFolder.rfind('/', 0) == 0 ? strFolder : GetExecutableFolder() + strFolder) + "/";
}

}  // namespace qal::test
