// A small framework for a service that runs in a process of its own.
//
// CServiceBase holds the service's name and status, hands the calling thread
// to the service manager's control dispatcher (Run), runs the service entry on
// the dispatcher's service thread, turns control codes into calls of the
// virtual operations, reports every state change, writes event-log entries and
// installs and uninstalls the service. A derived class fills in the work by
// overriding OnStart (and, where needed, the other operations).
//
// Threads: Run's thread is the control thread (ControlHandler, OnStop and the
// other control operations run there, one control at a time); OnInit and
// OnStart run on the service thread and OnStart holds it for the life of the
// service. The running flag is atomic; status reports are serialised by a lock
// and the last one wins. The final stopped report waits for a control
// that is being handled, so a stop's entries (stop pending, event 108) always
// come before it.
//
// Start: the handler is registered, start pending is reported, OnInit runs
// (event 105), then the running flag is set and running is reported in one
// step that no control can come between, and OnStart runs. A stop control
// may come at any point of that: what has not begun by then does not begin
// (no OnInit, no running report, no OnStart), the state goes from stop pending
// to stopped, and a stop after the running report always finds the flag set.
//
// Event IDs: 100 installed, 101 uninstalled, 102 uninstall failed, 103 the
// control handler could not be registered, 104 OnInit failed, 105 OnInit
// succeeded, 106 a control code that nothing handled, 108 the stop control
// was handled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/IServiceInstaller.h"
#include "host/IServiceManager.h"
#include "platform/IEventLog.h"

namespace qal {

enum : uint32_t {
  kEventInstalled = 100,
  kEventUninstalled = 101,
  kEventUninstallFailed = 102,
  kEventRegisterFailed = 103,
  kEventInitFailed = 104,
  kEventStarted = 105,
  kEventUnhandledControl = 106,
  kEventStopped = 108,
};

class CServiceBase : private IServiceHandler {
 public:
  // The wait hint of the stop-pending report: how long the stop may take
  // (the server's thread is waited for up to 5 s) before the service manager
  // may take the service as hung.
  static constexpr uint32_t kStopWaitHintMs = 10000;

  // The name is kept to at most 63 characters. The three interfaces must
  // outlive the object.
  CServiceBase(const std::string& strName, EStartType eStartType, IServiceManager& manager,
               IServiceInstaller& installer, IEventLog& eventLog);
  ~CServiceBase() override = default;

  CServiceBase(const CServiceBase&) = delete;
  CServiceBase& operator=(const CServiceBase&) = delete;

  // Hands this thread to the control dispatcher until the service has stopped.
  // False at once (nothing logged) when the service manager did not start this process.
  [[nodiscard]] bool Run();

  // Creates the service for this executable with the start type; event 100 on
  // success. False, with no event, when it exists already or cannot be created.
  [[nodiscard]] bool Install();

  // Removes the service: event 101 and true, or event 102 and false when it
  // cannot be removed; false with no event when there is no such service.
  // A running service keeps running until it stops.
  [[nodiscard]] bool Uninstall();

  const std::string& GetName() const { return m_strName; }

 protected:
  // Runs until the service's work has ended. The base writes "Sleeping..." to
  // the debug output every 2 s while the running flag is set, and returns as
  // soon as the stop control clears it.
  virtual void OnStart();
  virtual bool OnInit() { return true; }
  virtual void OnStop() {}
  virtual void OnInterrogate() {}
  virtual void OnPause() {}
  virtual void OnContinue() {}
  virtual void OnShutdown() {}
  // A user-defined code (128 to 255); false when it is not handled.
  virtual bool OnCustomControl(uint32_t nCode) { return false; }

  // The points between the steps of the start, in order.
  enum class EStartStep { kHandlerRegistered, kStartPendingReported, kInitialized, kRunningReported };
  // Called on the service thread at each point, with no lock held, so that a
  // control may be handled in it (a trace of the start-up, or a test that
  // stops the service there).
  virtual void OnStartStep(EStartStep eStep) {}

  bool IsServiceRunning() const { return m_bRunning.load(); }
  // A code of the service's own (not 0) that its stopped report carries: why
  // it ended by itself. On Windows the SCM shows it with
  // ERROR_SERVICE_SPECIFIC_ERROR.
  void SetServiceExitCode(uint32_t nCode);
  // Opens the event log on first use; entries are dropped when it cannot be opened.
  void LogEvent(uint16_t wType, uint32_t dwEventId, const char* pszInsertion = nullptr);
  // Debug output, the developer's trace, from any thread. The log is opened
  // first here too: opening sets what every line carries (the source name).
  void WriteDebug(const std::string& strText) {
    OpenEventLog();
    m_eventLog.WriteDebug(strText);
  }

 private:
  // Opens the event log once; every caller after the first sees it opened.
  void OpenEventLog();
  void ServiceMain() override;
  void ControlHandler(EServiceControl eControl) override;
  // Reports dwState unless a stop control has been handled; false when one has.
  bool ReportUnlessStopped(EServiceState eState);
  // Runs OnInit and writes its event; reports stopped when it failed. False
  // without OnInit when a stop control has been handled.
  bool Initialize();
  // Sets the running flag and reports running, unless a stop control has
  // been handled (false).
  bool EnterRunning();
  // Stores dwState as the current state and reports the status.
  void SetStatus(EServiceState eState);
  // Reports the status as it stands.
  void ReportStatus();

  std::string m_strName;
  EStartType m_eStartType;
  IServiceManager& m_manager;
  IServiceInstaller& m_installer;
  IEventLog& m_eventLog;
  std::atomic<bool> m_bRunning{false};
  std::mutex m_mutexRunning;  // with m_cvRunning, wakes the base OnStart when the flag is cleared
  // Written under m_mutexControl and m_mutexRunning, read under either: the
  // running flag is never set, nor running reported, after a stop.
  bool m_bStopControlSeen = false;
  std::condition_variable m_cvRunning;
  std::mutex m_mutexControl;  // held while a control is handled
  std::mutex m_mutexStatus;  // guards m_status and orders its reports
  CServiceStatus m_status;
  std::once_flag m_onceEventLog;
  bool m_bEventLogOpen = false;  // written once under m_onceEventLog
};

}  // namespace qal
