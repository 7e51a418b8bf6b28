// The library loader on Linux: dlopen and dlsym, after the checks that every
// platform's loader makes (platform/CheckedLibraryLoader.h).
//
// Libraries are opened with RTLD_NODELETE and never passed to dlclose, so a
// vendor library stays mapped for the life of the process whatever else in
// the process opens and closes it.
#include <dlfcn.h>

#include "platform/CheckedLibraryLoader.h"

namespace qal {
namespace {

class CPosixLibraryLoader final : public CCheckedLibraryLoader {
 public:
  using CCheckedLibraryLoader::CCheckedLibraryLoader;

  void* FindFunction(LibraryHandle hLibrary, const char* szName) override {
    return hLibrary ? dlsym(hLibrary, szName) : nullptr;
  }

 protected:
  LibraryHandle OpenLibrary(const std::string& strPath, std::string& strError) override {
    void* hLibrary = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (hLibrary == nullptr) {
      const char* szReason = dlerror();
      std::string strReason = szReason ? szReason : "unknown error";
      // dlerror names the file itself, most of the time: the path once.
      if (strReason.rfind(strPath + ": ", 0) == 0) strReason.erase(0, strPath.size() + 2);
      strError = "cannot load " + strPath + ": " + strReason;
    }
    return hLibrary;
  }
};

}  // namespace

std::unique_ptr<ILibraryLoader> CreateSystemLibraryLoader(
    std::function<std::chrono::steady_clock::time_point()> fnNow) {
  return std::make_unique<CPosixLibraryLoader>(std::move(fnNow));
}


}  // namespace qal
