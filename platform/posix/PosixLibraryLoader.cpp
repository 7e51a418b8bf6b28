// The library loader on Linux: dlopen and dlsym, after the file's ownership
// check, with failed loads remembered.
//
// Libraries are opened with RTLD_NODELETE and never passed to dlclose, so a
// vendor library stays mapped for the life of the process whatever else in
// the process opens and closes it.
#include <dlfcn.h>
#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

#include "platform/FileTrust.h"
#include "platform/IEventLog.h"
#include "platform/ILibraryLoader.h"

namespace qal {
namespace {

// What a path named when a load failed: the file's identity, size and times,
// all zero when there was no file.
struct CFileStamp {
  dev_t m_nDevice = 0;
  ino_t m_nInode = 0;
  off_t m_nSize = 0;
  int64_t m_nModifiedNs = 0;
  int64_t m_nChangedNs = 0;
  bool operator==(const CFileStamp&) const = default;
};

CFileStamp StampOf(const std::string& strPath) {
  CFileStamp stamp;
  struct stat st;
  if (stat(strPath.c_str(), &st) != 0) return stamp;
  stamp.m_nDevice = st.st_dev;
  stamp.m_nInode = st.st_ino;
  stamp.m_nSize = st.st_size;
  stamp.m_nModifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.m_nChangedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

class CPosixLibraryLoader final : public ILibraryLoader {
 public:
  explicit CPosixLibraryLoader(std::function<std::chrono::steady_clock::time_point()> fnNow)
      : m_fnNow(std::move(fnNow)) {}

  LibraryHandle Load(const std::string& strPath, std::string* pError) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    CFileStamp stamp = StampOf(strPath);
    auto now = m_fnNow();
    auto it = m_mapFailures.find(strPath);
    if (it != m_mapFailures.end() && it->second.m_stamp == stamp && now - it->second.m_at < kRetryAfter) {
      if (pError != nullptr) *pError = it->second.m_strError;
      return nullptr;
    }
    std::string strWhy;
    if (CheckTrustedFile(strPath, strWhy) == ETrust::kRefused) {
      std::string strError = "not loaded: " + strWhy;
      if (m_pLog != nullptr) m_pLog->Write(kEventLogWarningType, kEventFileRefused, ("vendor library " + strError).c_str());
      return Remember(strPath, stamp, now, strError, pError);
    }
    void* hLibrary = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (hLibrary == nullptr) {
      const char* szReason = dlerror();
      return Remember(strPath, stamp, now, "cannot load " + strPath + ": " + (szReason ? szReason : "unknown error"),
                      pError);
    }
    m_mapFailures.erase(strPath);
    return hLibrary;
  }

  void* FindFunction(LibraryHandle hLibrary, const char* szName) override {
    return hLibrary ? dlsym(hLibrary, szName) : nullptr;
  }

  void ReportRefusalsTo(IEventLog* pLog) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pLog = pLog;
  }

 private:
  struct CFailure {
    CFileStamp m_stamp;
    std::chrono::steady_clock::time_point m_at;
    std::string m_strError;
  };

  LibraryHandle Remember(const std::string& strPath, const CFileStamp& stamp,
                         std::chrono::steady_clock::time_point at, const std::string& strError, std::string* pError) {
    m_mapFailures[strPath] = CFailure{stamp, at, strError};
    if (pError != nullptr) *pError = strError;
    return nullptr;
  }

  std::function<std::chrono::steady_clock::time_point()> m_fnNow;
  std::mutex m_mutex;
  std::unordered_map<std::string, CFailure> m_mapFailures;
  IEventLog* m_pLog = nullptr;
};

}  // namespace

std::unique_ptr<ILibraryLoader> CreateSystemLibraryLoader(
    std::function<std::chrono::steady_clock::time_point()> fnNow) {
  return std::make_unique<CPosixLibraryLoader>(std::move(fnNow));
}

ILibraryLoader& SystemLibraryLoader() {
  static CPosixLibraryLoader s_loader([] { return std::chrono::steady_clock::now(); });
  return s_loader;
}

}  // namespace qal
