#include "common/CChannelKeyCache.h"

#include <algorithm>

namespace qal {

CChannelKeyCache::CChannelKeyCache()
    : m_vecKeys(kCapacity), m_pFixed(std::make_shared<const std::vector<std::string>>()) {}

std::shared_ptr<const CChannelKey> CChannelKeyCache::Get(const std::string& text) {
  std::shared_ptr<const std::vector<std::string>> fixed;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::shared_ptr<const CChannelKey>& key : m_vecKeys) {
      if (key && key->Text() == text) return key;
    }
    fixed = m_pFixed;
  }
  // The key keeps the list alive, so its address cannot be taken by a newer one.
  const std::vector<std::string>* pFixed = fixed.get();
  // Two key schedules: made without holding the lock, so that other threads
  // are not held up; a key made twice by two threads at once is harmless.
  auto key = std::make_shared<const CChannelKey>(text, std::move(fixed));
  std::lock_guard<std::mutex> lock(m_mutex);
  if (pFixed == m_pFixed.get()) {  // else it lacks a fixed reply added meanwhile
    m_vecKeys[m_nNext] = key;
    m_nNext = (m_nNext + 1) % kCapacity;
  }
  return key;
}

void CChannelKeyCache::AddFixedReply(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (std::find(m_pFixed->begin(), m_pFixed->end(), text) != m_pFixed->end()) return;
  auto fixed = std::make_shared<std::vector<std::string>>(*m_pFixed);
  fixed->push_back(text);
  m_pFixed = std::move(fixed);
  std::fill(m_vecKeys.begin(), m_vecKeys.end(), nullptr);
}

}  // namespace qal
