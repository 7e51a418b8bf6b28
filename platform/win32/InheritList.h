// A thread attribute list that names the only handles a new process
// inherits (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), for STARTUPINFOEXW: a child
// gets its own pipe ends and nothing else this process holds inheritable.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

namespace qal {

class CInheritList {
 public:
  CInheritList() = default;
  CInheritList(const CInheritList&) = delete;
  CInheritList& operator=(const CInheritList&) = delete;
  ~CInheritList() {
    if (m_bInitialized) ::DeleteProcThreadAttributeList(List());
  }

  // Names the n handles of pHandles, which must stay open until the process is made.
  bool Init(HANDLE* pHandles, size_t n) {
    SIZE_T nSize = 0;
    (void)::InitializeProcThreadAttributeList(nullptr, 1, 0, &nSize);
    m_vecBuffer.resize(nSize);
    if (!::InitializeProcThreadAttributeList(List(), 1, 0, &nSize)) return false;
    m_bInitialized = true;
    return ::UpdateProcThreadAttribute(List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, pHandles, n * sizeof(HANDLE),
                                       nullptr, nullptr) != FALSE;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST List() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_vecBuffer.data()); }

 private:
  std::vector<unsigned char> m_vecBuffer;
  bool m_bInitialized = false;
};

}  // namespace qal
