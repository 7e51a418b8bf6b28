/*
 * Keeps one table, guarded by one mutex, from handle numbers to shared objects with their kind and
 * parent number. The parent numbers form trees: Add accepts only a live parent, and Remove follows
 * the numbers downwards to take out a whole branch.
 */
#include "softtoken/CHandleManager.h"

#include <random>
#include <vector>

namespace qal {

namespace {
uint64_t IdOf(CHandleManager::Handle h) { return uint64_t(reinterpret_cast<uintptr_t>(h)); }
}  // namespace

CHandleManager::CHandleManager() {
  std::random_device rd;
  // The first mask keeps bits 16 to 46 and the second sets bit 44, so counting starts at a
  // multiple of 65536 that is at least 2^44. Zero is therefore free to mean "no parent".
  m_nNext = ((uint64_t(rd()) << 32 | rd()) & 0x00007fffffff0000ULL) | 0x0000100000000000ULL;
}

CHandleManager::Handle CHandleManager::Add(EHandleKind kind, Handle hParent, std::shared_ptr<void> pObject) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const uint64_t nParent = IdOf(hParent);
  if (nParent != 0 && m_mapEntries.find(nParent) == m_mapEntries.end()) return nullptr;
  const uint64_t nId = m_nNext++;
  m_mapEntries.emplace(nId, CEntry{kind, nParent, std::move(pObject)});
  return reinterpret_cast<Handle>(uintptr_t(nId));
}

std::shared_ptr<void> CHandleManager::GetRaw(Handle h, EHandleKind kind) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_mapEntries.find(IdOf(h));
  if (it == m_mapEntries.end() || it->second.m_kind != kind) return nullptr;
  // The copy is made under the lock, so a Remove right afterwards cannot destroy the object while
  // the caller holds it.
  return it->second.m_pObject;
}

bool CHandleManager::Remove(Handle h, EHandleKind kind) {
  std::vector<std::shared_ptr<void>> released;  // destroyed after the lock is dropped
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapEntries.find(IdOf(h));
    if (it == m_mapEntries.end() || it->second.m_kind != kind) return false;
    std::vector<uint64_t> pending{IdOf(h)};
    // For a device with an application that holds a container, each round takes one number, queues
    // its direct children and then erases it. Every entry has a single parent, so none is queued
    // twice and the find below succeeds.
    while (!pending.empty()) {
      const uint64_t nId = pending.back();
      pending.pop_back();
      for (const auto& [nChild, entry] : m_mapEntries)
        if (entry.m_nParent == nId) pending.push_back(nChild);
      auto found = m_mapEntries.find(nId);
      released.push_back(std::move(found->second.m_pObject));
      m_mapEntries.erase(found);
    }
  }
  return true;
}

size_t CHandleManager::Count() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_mapEntries.size();
}

}  // namespace qal
