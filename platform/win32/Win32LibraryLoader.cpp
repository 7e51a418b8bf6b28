// The library loader on Windows: LoadLibraryW and GetProcAddress, after the
// file's ownership check, with failed loads remembered (as on Linux).
//
// The path is a UTF-8 text (the executable's folder comes from
// GetModuleFileNameW), so it is loaded through the wide call: the ANSI one
// would garble a folder name outside the machine's code page. Modules are
// never passed to FreeLibrary, so a vendor library stays loaded for the life
// of the process; loading the same path again counts one more reference to
// the module that is loaded already.
#include <windows.h>

#include <mutex>
#include <unordered_map>

#include "platform/FileTrust.h"
#include "platform/IEventLog.h"
#include "platform/ILibraryLoader.h"
#include "platform/win32/Win32Text.h"

namespace qal {
namespace {

// What a path named when a load failed: the file's size and times, all zero
// when there was no file. A replaced file has a new creation time.
struct CFileStamp {
  uint64_t m_nSize = 0;
  uint64_t m_nCreated = 0;
  uint64_t m_nModified = 0;
  bool operator==(const CFileStamp&) const = default;
};

uint64_t Ticks(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

CFileStamp StampOf(const std::string& strPath) {
  CFileStamp stamp;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(WideFromUtf8(strPath).c_str(), GetFileExInfoStandard, &data)) return stamp;
  stamp.m_nSize = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.m_nCreated = Ticks(data.ftCreationTime);
  stamp.m_nModified = Ticks(data.ftLastWriteTime);
  return stamp;
}

class CWin32LibraryLoader final : public ILibraryLoader {
 public:
  explicit CWin32LibraryLoader(std::function<std::chrono::steady_clock::time_point()> fnNow)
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
    HMODULE hModule = ::LoadLibraryW(WideFromUtf8(strPath).c_str());
    if (hModule == nullptr) {
      return Remember(strPath, stamp, now, "cannot load " + strPath + ": " + SystemErrorText(::GetLastError()), pError);
    }
    m_mapFailures.erase(strPath);
    return reinterpret_cast<LibraryHandle>(hModule);
  }

  void* FindFunction(LibraryHandle hLibrary, const char* szName) override {
    if (hLibrary == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(hLibrary), szName));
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
  return std::make_unique<CWin32LibraryLoader>(std::move(fnNow));
}

ILibraryLoader& SystemLibraryLoader() {
  static CWin32LibraryLoader s_loader([] { return std::chrono::steady_clock::now(); });
  return s_loader;
}

}  // namespace qal
