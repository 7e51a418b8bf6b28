// A small cache of ready channel keys (CChannelKey), so that the DES key
// schedules of a ten-minute window are made once and not for every request,
// and the list of fixed replies whose transport texts each key keeps.
//
// It holds the last few keys asked for (four: the current and previous
// windows' keys in use, the next one at a window's edge, and one to spare);
// a new key replaces the one made longest ago. A key handed out stays valid
// as long as its holder keeps it, also after it has left the cache. Every
// method is safe to call from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/CChannelKey.h"

namespace qal {

class CChannelKeyCache {
 public:
  static constexpr size_t kCapacity = 4;

  CChannelKeyCache();

  // The key for a key text: from the cache, or made now (outside the lock) and kept.
  std::shared_ptr<const CChannelKey> Get(const std::string& text);

  // Adds a text that never changes (a fixed reply) to the list whose
  // transport texts every key keeps. The keys made before are dropped, so
  // that every key handed out afterwards knows the whole list.
  void AddFixedReply(const std::string& text);

 private:
  std::mutex m_mutex;
  std::vector<std::shared_ptr<const CChannelKey>> m_vecKeys;  // kCapacity slots, empty ones null
  size_t m_nNext = 0;                                         // the slot the next new key takes
  std::shared_ptr<const std::vector<std::string>> m_pFixed;  // replaced whole on a change
};

}  // namespace qal
