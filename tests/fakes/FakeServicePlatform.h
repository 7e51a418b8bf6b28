// A fake service manager, installer and event log for tests of the service
// host. It records every status report, event entry and debug line, lets a
// test post any control code to the dispatcher, and can be told to fail
// where the real platform can fail.
//
// Run behaves like a real dispatcher: it starts the service entry on a thread
// of its own and runs posted controls on the calling thread until the service
// reports EServiceState::kStopped or its entry returns. All methods are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/IServiceInstaller.h"
#include "host/IServiceManager.h"
#include "platform/IEventLog.h"

namespace qal {

struct CFakeEvent {
  uint16_t wType;
  uint32_t dwEventId;
  std::string strInsertion;  // empty for none
  bool bHasInsertion;
};

struct CFakeCreate {
  std::string strName;
  std::string strExecutable;
  EStartType eStartType;
};

class CFakeServicePlatform final : public IServiceManager, public IServiceInstaller, public IEventLog {
 public:
  // Faults to inject.
  bool m_bNotStartedByManager = false;  // Run fails at once
  bool m_bRegisterFails = false;        // RegisterControlHandler fails
  bool m_bOpenLogFails = false;         // the event log cannot be opened
  bool m_bDeleteFails = false;          // Delete of an existing service fails

  // IServiceManager
  bool Run(const std::string& strName, IServiceHandler& handler) override;
  bool RegisterControlHandler(const std::string& strName) override;
  void SetStatus(const CServiceStatus& status) override;

  // IServiceInstaller: an in-memory set of services.
  bool Create(const std::string& strName, const std::string& strExecutable,
              EStartType eStartType) override;
  EDeleteResult Delete(const std::string& strName) override;
  void Start(const std::string& strName) override;

  // IEventLog
  bool Open(const std::string& strSource) override;
  void Write(uint16_t wType, uint32_t dwEventId, const char* pszInsertion) override;
  void WriteDebug(const std::string& strText) override;

  // Queues a control for the dispatcher thread inside Run.
  void PostControl(uint32_t dwControl);
  // Waits until a report of eState has been made (true), or the time is up (false).
  bool WaitForState(EServiceState eState, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until nControls posted controls have been handled to the end (true), or the time is up.
  bool WaitForControlsHandled(size_t nControls, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the debug output holds strText (true), or the time is up.
  bool WaitForDebug(const std::string& strText, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::vector<CServiceStatus> Statuses() const;
  std::vector<EServiceState> States() const;  // the state of each report, in order
  std::vector<CFakeEvent> Events() const;
  std::vector<uint32_t> EventIds() const;
  std::vector<CFakeCreate> Creates() const;
  std::vector<std::string> Starts() const;
  bool HasService(const std::string& strName) const;
  void AddService(const std::string& strName);
  int RunCalls() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<uint32_t> m_queControls;
  size_t m_nControlsHandled = 0;
  bool m_bStopped = false;  // a EServiceState::kStopped report or the end of the entry, for the running Run
  std::vector<CServiceStatus> m_vecStatuses;
  std::vector<CFakeEvent> m_vecEvents;
  std::vector<std::string> m_vecDebug;
  std::vector<CFakeCreate> m_vecCreates;
  std::vector<std::string> m_vecStarts;
  std::set<std::string> m_setServices;
  int m_nRunCalls = 0;
};

}  // namespace qal
