// The library loader on Linux: dlopen and dlsym, after the checks that every
// platform's loader makes (platform/CheckedLibraryLoader.h).
//
// Libraries are opened with RTLD_NODELETE and never passed to dlclose, so a
// vendor library stays mapped for the life of the process whatever else in
// the process opens and closes it.
#include <dlfcn.h>
#include <sys/stat.h>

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

  // The identity (device, inode), size and times from stat.
  CFileStamp StampOf(const std::string& strPath) override {
    CFileStamp stamp;
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0) return stamp;
    stamp.m_nVolume = static_cast<uint64_t>(st.st_dev);
    stamp.m_nFile = static_cast<uint64_t>(st.st_ino);
    stamp.m_nSize = static_cast<uint64_t>(st.st_size);
    stamp.m_nModified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.m_nChanged = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
  }
};

}  // namespace

std::unique_ptr<ILibraryLoader> CreateSystemLibraryLoader(
    std::function<std::chrono::steady_clock::time_point()> fnNow) {
  return std::make_unique<CPosixLibraryLoader>(std::move(fnNow));
}


}  // namespace qal
