// The library loader on Linux: dlopen and dlsym.
//
// Libraries are opened with RTLD_NODELETE and never passed to dlclose, so a
// vendor library stays mapped for the life of the process whatever else in
// the process opens and closes it.
#include <dlfcn.h>

#include "platform/ILibraryLoader.h"

namespace qal {
namespace {

class CPosixLibraryLoader final : public ILibraryLoader {
 public:
  LibraryHandle Load(const std::string& strPath, std::string* pError) override {
    void* hLibrary = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (hLibrary == nullptr && pError != nullptr) {
      const char* szReason = dlerror();
      *pError = "cannot load " + strPath + ": " + (szReason ? szReason : "unknown error");
    }
    return hLibrary;
  }

  void* FindFunction(LibraryHandle hLibrary, const char* szName) override {
    return hLibrary ? dlsym(hLibrary, szName) : nullptr;
  }
};

}  // namespace

ILibraryLoader& SystemLibraryLoader() {
  static CPosixLibraryLoader s_loader;
  return s_loader;
}

}  // namespace qal
