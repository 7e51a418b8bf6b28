// The library loader on Linux: dlopen, dlsym and /proc/self/exe.
//
// Libraries are opened with RTLD_NODELETE and never passed to dlclose, so a
// vendor library stays mapped for the life of the process whatever else in
// the process opens and closes it.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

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

  // Read once: the executable's file does not change while it runs.
  std::string ExecutableFolder() override {
    static const std::string s_strFolder = ReadExecutableFolder();
    return s_strFolder;
  }

 private:
  static std::string ReadExecutableFolder() {
    char szPath[PATH_MAX];
    ssize_t nLen = readlink("/proc/self/exe", szPath, sizeof(szPath));
    if (nLen <= 0 || static_cast<size_t>(nLen) >= sizeof(szPath)) return std::string();
    std::string strPath(szPath, static_cast<size_t>(nLen));
    return strPath.substr(0, strPath.rfind('/') + 1);
  }
};

}  // namespace

ILibraryLoader& SystemLibraryLoader() {
  static CPosixLibraryLoader s_loader;
  return s_loader;
}

}  // namespace qal
