// Maps the opaque handles given to callers onto the library's objects.
//
// A handle is a number from a counter that never repeats, so a handle that
// was closed, or one made up by the caller, is simply not in the table: Get
// returns null and never dereferences what the caller passed. Each handle has
// a kind (a device handle is no container handle) and an optional parent;
// removing a handle removes its descendants too, so closing a device ends its
// applications, containers and hashes.
//
// Thread-safe. Objects are shared: one that is removed while another thread
// still uses it lives until that use ends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qal {

enum class EHandleKind { kDevice, kApplication, kContainer, kHash };

class CHandleManager {
 public:
  using Handle = void*;

  // Handle numbers start at a random point far from small integers, so that
  // a made-up value is unlikely to name a live object.
  CHandleManager();

  // Registers pObject; hParent (or null) must be a live handle. Returns the new
  // handle, or null when hParent is not live.
  Handle Add(EHandleKind kind, Handle hParent, std::shared_ptr<void> pObject);

  // The object behind h when h is live and of that kind, else null.
  template <class T>
  std::shared_ptr<T> Get(Handle h, EHandleKind kind) const {
    return std::static_pointer_cast<T>(GetRaw(h, kind));
  }

  // Removes h (which must be of that kind) and all its descendants. False when
  // h is not a live handle of that kind.
  bool Remove(Handle h, EHandleKind kind);

  // The number of live handles.
  size_t Count() const;

 private:
  struct CEntry {
    EHandleKind m_kind;
    uint64_t m_nParent;
    std::shared_ptr<void> m_pObject;
  };

  std::shared_ptr<void> GetRaw(Handle h, EHandleKind kind) const;

  mutable std::mutex m_mutex;
  std::map<uint64_t, CEntry> m_mapEntries;
  uint64_t m_nNext;
};

}  // namespace qal
