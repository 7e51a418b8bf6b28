// The console service manager on Windows: the service in the foreground of a
// console window. Ctrl+C, Ctrl+Break and closing the window (or the user's
// log-off, or the system's shutdown) become the stop control, through
// SetConsoleCtrlHandler.
//
// The system calls the console handler on a thread of its own; the handler
// only wakes Run's thread, which delivers the stop control, so that controls
// arrive on Run's thread as the interface promises. For the close, log-off
// and shutdown events the process ends as soon as the handler returns, so
// the handler waits there until Run has finished.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/ConsoleStatus.h"
#include "host/IServiceManager.h"

namespace qal {
namespace {

class CWin32ConsoleServiceManager final : public IServiceManager {
 public:
  bool Run(const std::string& strName, IServiceHandler& handler) override {
    m_status.SetName(strName);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bControl = m_bEnded = m_bStopped = m_bDone = false;
    }
    s_pActive.store(this);
    if (!::SetConsoleCtrlHandler(&ConsoleHandler, TRUE)) {
      s_pActive.store(nullptr);
      return false;
    }
    // A process started in a process group of its own ignores Ctrl+C until it
    // asks for it again; the console's Ctrl+C stops the service however it was started.
    (void)::SetConsoleCtrlHandler(nullptr, FALSE);
    bool bRan = Dispatch(handler);
    ::SetConsoleCtrlHandler(&ConsoleHandler, FALSE);
    s_pActive.store(nullptr);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bDone = true;
    }
    m_cv.notify_all();
    return bRan;
  }

  bool RegisterControlHandler(const std::string& strName) override { return true; }

  void SetStatus(const CServiceStatus& status) override {
    m_status.Show(status);
    if (status.eState != EServiceState::kStopped) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bStopped = true;
    }
    m_cv.notify_all();
  }

 private:
  // Starts the service entry, delivers one stop control when the console asks
  // for it, and joins the entry's thread once it has reported stopped or returned.
  bool Dispatch(IServiceHandler& handler) {
    std::thread service;
    try {
      service = std::thread([this, &handler] {
        handler.ServiceMain();
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_bEnded = true;
        }
        m_cv.notify_all();
      });
    } catch (const std::system_error&) {
      return false;
    }
    bool bStopSent = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_cv.wait(lock, [&] { return m_bEnded || m_bStopped || (m_bControl && !bStopSent); });
      if (m_bEnded || m_bStopped) break;
      bStopSent = true;  // a service that is stopping takes no second stop
      lock.unlock();
      handler.ControlHandler(EServiceControl::kStop);
      lock.lock();
    }
    lock.unlock();
    service.join();
    return true;
  }

  // On the system's handler thread.
  void OnConsoleEvent(DWORD dwEvent) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bControl = true;
    m_cv.notify_all();
    if (dwEvent == CTRL_C_EVENT || dwEvent == CTRL_BREAK_EVENT) return;
    m_cv.wait(lock, [this] { return m_bDone; });
  }

  static BOOL WINAPI ConsoleHandler(DWORD dwEvent) {
    CWin32ConsoleServiceManager* pManager = s_pActive.load();
    if (pManager == nullptr) return FALSE;  // the system's default: end the process
    pManager->OnConsoleEvent(dwEvent);
    return TRUE;
  }

  static inline std::atomic<CWin32ConsoleServiceManager*> s_pActive{nullptr};

  CConsoleStatus m_status;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bControl = false;  // the console asked for a stop
  bool m_bEnded = false;    // the service entry has returned
  bool m_bStopped = false;  // the service has reported stopped
  bool m_bDone = false;     // Run has finished
};

}  // namespace

std::unique_ptr<IServiceManager> CreateConsoleServiceManager() {
  return std::make_unique<CWin32ConsoleServiceManager>();
}

}  // namespace qal
