// The Windows Service Control Manager: StartServiceCtrlDispatcherW hands the
// calling thread to the SCM, which starts the service entry on a thread of
// its own; RegisterServiceCtrlHandlerExW takes the controls (stop,
// interrogate and the user-defined codes 128 to 255, as the service accepts
// only the stop control) on the dispatcher's thread; SetServiceStatus reports.
//
// The dispatcher's table entry is a plain function that the SCM calls without
// context, so it reaches the manager through a process-wide pointer, set
// before the dispatcher starts; the control handler gets the manager as its
// context. A process holds one service, so one manager runs at a time.
//
// The dispatcher returns as soon as the service reports stopped, while the
// service thread is still on its way out of the service entry (it reports
// from inside it). Run waits for the entry to return before it returns
// itself, so that its caller never destroys the service under that thread.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "host/IServiceManager.h"
#include "platform/win32/Win32Text.h"

namespace qal {
namespace {

// The SCM's number of a state.
DWORD ScmState(EServiceState eState) {
  switch (eState) {
    case EServiceState::kStopped: return SERVICE_STOPPED;
    case EServiceState::kStartPending: return SERVICE_START_PENDING;
    case EServiceState::kStopPending: return SERVICE_STOP_PENDING;
    case EServiceState::kRunning: return SERVICE_RUNNING;
    case EServiceState::kContinuePending: return SERVICE_CONTINUE_PENDING;
    case EServiceState::kPausePending: return SERVICE_PAUSE_PENDING;
    case EServiceState::kPaused: return SERVICE_PAUSED;
  }
  return SERVICE_STOPPED;
}

class CScmServiceManager final : public IServiceManager {
 public:
  bool Run(const std::string& strName, IServiceHandler& handler) override {
    m_strName = WideFromUtf8(strName);
    m_pHandler = &handler;
    s_pRunning.store(this);
    SERVICE_TABLE_ENTRYW table[] = {{m_strName.data(), &ServiceMainEntry}, {nullptr, nullptr}};
    const bool bRan = ::StartServiceCtrlDispatcherW(table) != FALSE;
    {
      std::unique_lock<std::mutex> lock(m_mutexEntry);
      m_cvEntry.wait(lock, [this] { return !m_bEntered || m_bReturned; });
    }
    s_pRunning.store(nullptr);
    return bRan;
  }

  bool RegisterControlHandler(const std::string& strName) override {
    SERVICE_STATUS_HANDLE hStatus =
        ::RegisterServiceCtrlHandlerExW(WideFromUtf8(strName).c_str(), &ControlHandlerEntry, this);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hStatus = hStatus;
    return hStatus != nullptr;
  }

  void SetStatus(const CServiceStatus& status) override {
    SERVICE_STATUS report{};
    report.dwServiceType = status.dwServiceType;
    report.dwCurrentState = ScmState(status.eState);
    report.dwControlsAccepted = status.dwControlsAccepted;
    report.dwWin32ExitCode = status.dwWin32ExitCode;
    report.dwServiceSpecificExitCode = status.dwServiceSpecificExitCode;
    // A code of the service's own is told to the SCM through ERROR_SERVICE_SPECIFIC_ERROR.
    if (report.dwCurrentState == SERVICE_STOPPED && report.dwServiceSpecificExitCode != 0) {
      report.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    }
    report.dwCheckPoint = status.dwCheckPoint;
    report.dwWaitHint = status.dwWaitHint;
    std::lock_guard<std::mutex> lock(m_mutex);  // keeps the reports in the order in which they were made
    if (m_hStatus != nullptr) ::SetServiceStatus(m_hStatus, &report);
  }

 private:
  // On the thread that the SCM starts for the service. The handle from
  // RegisterServiceCtrlHandlerExW needs no closing.
  static void WINAPI ServiceMainEntry(DWORD dwArgc, LPWSTR* ppszArgv) {
    CScmServiceManager* pManager = s_pRunning.load();
    if (pManager == nullptr) return;
    {
      std::lock_guard<std::mutex> lock(pManager->m_mutexEntry);
      pManager->m_bEntered = true;
    }
    pManager->m_pHandler->ServiceMain();
    std::lock_guard<std::mutex> lock(pManager->m_mutexEntry);
    pManager->m_bReturned = true;
    pManager->m_cvEntry.notify_all();  // under the lock: Run may end the manager right after
  }

  static DWORD WINAPI ControlHandlerEntry(DWORD dwControl, DWORD dwEventType, LPVOID pEventData,
                                          LPVOID pContext) {
    static_cast<CScmServiceManager*>(pContext)->m_pHandler->ControlHandler(dwControl);
    return NO_ERROR;
  }

  static inline std::atomic<CScmServiceManager*> s_pRunning{nullptr};

  std::wstring m_strName;                    // the dispatcher table's name, alive while it runs
  IServiceHandler* m_pHandler = nullptr;     // set before the dispatcher starts
  std::mutex m_mutex;
  SERVICE_STATUS_HANDLE m_hStatus = nullptr;  // guarded by m_mutex
  std::mutex m_mutexEntry;
  std::condition_variable m_cvEntry;
  bool m_bEntered = false;   // the SCM has called the service entry; guarded by m_mutexEntry
  bool m_bReturned = false;  // ... and it has returned
};

}  // namespace

std::unique_ptr<IServiceManager> CreateScmServiceManager() { return std::make_unique<CScmServiceManager>(); }

}  // namespace qal
