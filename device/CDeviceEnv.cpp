/*
 * Remembers library paths and function tables under one mutex, so device objects sharing the
 * environment skip repeated work. A binding is looked up and stored under the path that
 * LibraryPath returns.
 */
#include "device/CDeviceEnv.h"

#include <filesystem>
#include <utility>

namespace qal {

CDeviceEnv::CDeviceEnv(CDeviceConfig config, ILibraryLoader& loader, std::string strLibFolder)
    : m_config(std::move(config)), m_pLoader(&loader), m_strLibFolder(std::move(strLibFolder)) {}

std::string CDeviceEnv::LibraryPath(const std::string& strFile) const {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapPaths.find(strFile);
    if (it != m_mapPaths.end()) return it->second;
  }
  std::string strPath = std::filesystem::path(strFile).is_absolute() ? strFile : m_strLibFolder + strFile;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_mapPaths.size() >= 64) m_mapPaths.clear();  // settings name a handful; files from elsewhere stay few
  // The lock was released while the path was built, so another thread may have added this file;
  // emplace then keeps that equal entry.
  m_mapPaths.emplace(strFile, strPath);
  return strPath;
}

bool CDeviceEnv::FindBinding(const std::string& strPath, CSkfFunctionTable& table) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_mapBindings.find(strPath);
  if (it == m_mapBindings.end()) return false;
  table = it->second;
  return true;
}

void CDeviceEnv::Notice(const std::string& strPath, const std::string& strText, bool bOncePerLibrary) {
  if (!m_fnNotice) return;
  if (bOncePerLibrary) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The path alone is the key, so a different text for the same library is dropped too. The lock
    // ends before the callback runs.
    if (!m_setNoticed.insert(strPath).second) return;
  }
  m_fnNotice(strText);
}

void CDeviceEnv::StoreBinding(const std::string& strPath, const CSkfFunctionTable& table) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_mapBindings[strPath] = table;
}

}  // namespace qal
