// The library loader on Linux: dlopen and dlsym, after the checks that every
// platform's loader makes (platform/CheckedLibraryLoader.h).
//
// Libraries are opened with RTLD_NODELETE and never passed to dlclose, so a
// vendor library stays mapped for the life of the process whatever else in
// the process opens and closes it.
#include <dlfcn.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/CheckedLibraryLoader.h"
#include "platform/posix/CUniqueFd.h"
#include "platform/posix/PosixFileTrust.h"

namespace qal {
namespace {

class CPosixLibraryLoader final : public CCheckedLibraryLoader {
 public:
  using CCheckedLibraryLoader::CCheckedLibraryLoader;

  void* FindFunction(LibraryHandle hLibrary, const char* szName) override {
    return hLibrary ? dlsym(hLibrary, szName) : nullptr;
  }

 protected:
  // The resolved path has no link and only checked folders on it, so no other
  // user can put another file there between the open, its check and the
  // load. It is loaded by that path rather than by the descriptor
  // (/proc/self/fd/N), which would make the library's $ORIGIN /proc/self/fd
  // and lose the dependencies that vendors ship beside their libraries.
  LibraryHandle OpenLibrary(const std::string& strPath, const std::string& strResolved,
                            std::string& strError) override {
    CUniqueFd fd(open(strResolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid()) {
      // In dlopen's own words, as for every other failed load.
      strError = "cannot load " + strPath + ": cannot open shared object file: " + std::strerror(errno);
      return nullptr;
    }
    std::string strWhy;
    if (!SameTrustedFile(fd.Get(), strResolved, strWhy)) {
      strError = "not loaded: " + strWhy;
      return nullptr;
    }
    void* hLibrary = dlopen(strResolved.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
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
