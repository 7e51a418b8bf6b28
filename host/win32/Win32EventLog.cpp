// The Windows event log: RegisterEventSourceW for the source on the local
// machine, ReportEventW for each entry (category 0, no user SID, no raw data),
// OutputDebugStringW for debug output. The executable is registered as the
// source's message file at install but holds no message table, so an entry
// shows its ID, its type and its insertion string.
#include <windows.h>

#include "host/EventLogs.h"
#include "platform/win32/Win32Handle.h"
#include "platform/win32/Win32Text.h"

namespace qal {
namespace {

using CEventSourceHandle = CWin32Handle<HANDLE, &::DeregisterEventSource>;

class CWin32EventLog final : public IEventLog {
 public:
  bool Open(const std::string& strSource) override {
    m_hSource.Reset(::RegisterEventSourceW(nullptr, WideFromUtf8(strSource).c_str()));
    return static_cast<bool>(m_hSource);
  }

  void Write(uint16_t wType, uint32_t dwEventId, const char* pszInsertion) override {
    if (!m_hSource) return;
    const std::wstring strInsertion = pszInsertion ? WideFromUtf8(pszInsertion) : std::wstring();
    LPCWSTR apszStrings[1] = {strInsertion.c_str()};
    ::ReportEventW(m_hSource.Get(), wType, 0, dwEventId, nullptr, pszInsertion ? 1 : 0, 0,
                   pszInsertion ? apszStrings : nullptr, nullptr);
  }

  void WriteDebug(const std::string& strText) override { ::OutputDebugStringW(WideFromUtf8(strText).c_str()); }

 private:
  CEventSourceHandle m_hSource;  // set by Open, before any other thread writes
};

}  // namespace

std::unique_ptr<IEventLog> CreateWindowsEventLog() { return std::make_unique<CWin32EventLog>(); }

}  // namespace qal
