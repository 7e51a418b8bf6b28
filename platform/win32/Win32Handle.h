// An owner of one Win32 handle that is released by a call of its own kind:
// service-manager handles (CloseServiceHandle), registry keys (RegCloseKey),
// event sources (DeregisterEventSource).
// Move-only; the handle is released when the owner ends or takes another one.
#pragma once

#include <utility>

namespace qal {

template <typename THandle, auto pfnClose>
class CWin32Handle {
 public:
  CWin32Handle() = default;
  explicit CWin32Handle(THandle h) : m_h(h) {}
  ~CWin32Handle() { Reset(); }

  CWin32Handle(CWin32Handle&& other) noexcept : m_h(std::exchange(other.m_h, THandle())) {}
  CWin32Handle& operator=(CWin32Handle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.m_h, THandle()));
    return *this;
  }
  CWin32Handle(const CWin32Handle&) = delete;
  CWin32Handle& operator=(const CWin32Handle&) = delete;

  THandle Get() const { return m_h; }
  explicit operator bool() const { return m_h != THandle(); }

  void Reset(THandle h = THandle()) {
    if (m_h != THandle()) pfnClose(m_h);
    m_h = h;
  }

 private:
  THandle m_h = THandle();
};

}  // namespace qal
