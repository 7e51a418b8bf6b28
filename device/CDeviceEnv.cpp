#include "device/CDeviceEnv.h"

#include <utility>

namespace qal {

CDeviceEnv::CDeviceEnv(CDeviceConfig config, ILibraryLoader& loader, std::string strLibFolder)
    : m_config(std::move(config)), m_pLoader(&loader), m_strLibFolder(std::move(strLibFolder)) {}

bool CDeviceEnv::FindBinding(const std::string& strPath, CSkfFunctionTable& table) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_mapBindings.find(strPath);
  if (it == m_mapBindings.end()) return false;
  table = it->second;
  return true;
}

void CDeviceEnv::StoreBinding(const std::string& strPath, const CSkfFunctionTable& table) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_mapBindings[strPath] = table;
}

}  // namespace qal
