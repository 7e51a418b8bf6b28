#include "platform/CheckedLibraryLoader.h"

#include "platform/FileTrust.h"
#include "platform/FileVersion.h"
#include "platform/IEventLog.h"

namespace qal {

LibraryHandle CCheckedLibraryLoader::Load(const std::string& strPath, std::string* pError) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CFileVersion version;
  (void)FileVersionOf(strPath, version);  // all zero when there is no file
  auto now = m_fnNow();
  auto it = m_mapFailures.find(strPath);
  if (it != m_mapFailures.end() && it->second.m_version == version && now - it->second.m_at < kRetryAfter) {
    if (pError != nullptr) *pError = it->second.m_strError;
    return nullptr;
  }
  std::string strWhy, strResolved;
  std::shared_ptr<void> hold;  // released once the library is loaded, or refused
  if (!HoldFile(strPath, hold, strWhy) || CheckTrustedFile(strPath, strWhy, &strResolved) == ETrust::kRefused) {
    std::string strError = "not loaded: " + strWhy;
    if (m_pLog != nullptr) m_pLog->Write(kEventLogWarningType, kEventFileRefused, ("vendor library " + strError).c_str());
    return Remember(strPath, version, now, strError, pError);
  }
  std::string strError;
  LibraryHandle hLibrary = OpenLibrary(strPath, strResolved.empty() ? strPath : strResolved, strError);
  if (hLibrary == nullptr) return Remember(strPath, version, now, strError, pError);
  m_mapFailures.erase(strPath);
  return hLibrary;
}

void CCheckedLibraryLoader::ReportRefusalsTo(IEventLog* pLog) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pLog = pLog;
}

LibraryHandle CCheckedLibraryLoader::Remember(const std::string& strPath, const CFileVersion& version,
                                              std::chrono::steady_clock::time_point at, const std::string& strError,
                                              std::string* pError) {
  m_mapFailures[strPath] = CFailure{version, at, strError};
  if (pError != nullptr) *pError = strError;
  return nullptr;
}

// The platform's loader over the steady clock; it lives for the life of the
// process, since vendor libraries are never unloaded.
ILibraryLoader& SystemLibraryLoader() {
  static const std::unique_ptr<ILibraryLoader> s_pLoader =
      CreateSystemLibraryLoader([] { return std::chrono::steady_clock::now(); });
  return *s_pLoader;
}

}  // namespace qal
