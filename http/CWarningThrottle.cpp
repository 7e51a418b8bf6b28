#include "http/CWarningThrottle.h"

namespace qal {

bool CWarningThrottle::ShouldWrite(const std::string& key, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_mapLastWritten.find(key);
  if (it != m_mapLastWritten.end()) {
    if (now - it->second < m_interval) return false;
    it->second = now;
    return true;
  }
  if (m_mapLastWritten.size() >= m_nMaxKeys) ForgetExpired(now);
  if (m_mapLastWritten.size() >= m_nMaxKeys) return false;
  m_mapLastWritten.emplace(key, now);
  return true;
}

void CWarningThrottle::ForgetExpired(Clock::time_point now) {
  for (auto it = m_mapLastWritten.begin(); it != m_mapLastWritten.end();) {
    it = now - it->second >= m_interval ? m_mapLastWritten.erase(it) : std::next(it);
  }
}

}  // namespace qal
