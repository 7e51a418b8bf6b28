// The service manager that a service process talks to: it runs the control
// dispatcher, starts the service entry on a thread of its own, delivers control
// codes to the service and takes its status reports.
//
// Implementations: systemd (the real one on Linux: sd_notify reports, SIGTERM
// as the stop control), the Windows Service Control Manager, console (the service in the foreground: SIGINT and
// SIGTERM as the stop control, reports on standard error) and, in tests, a fake.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qal {

// The states of a service. Each service manager tells them in its own terms
// (the SCM's numbers, systemd's notifications).
enum class EServiceState { kStopped, kStartPending, kStopPending, kRunning, kContinuePending, kPausePending, kPaused };

// The controls a service manager delivers. A user-defined control carries
// its code (128 to 255) as its value; kOther is any other code that a service
// manager passes on (none of the service's own business).
enum class EServiceControl : uint32_t {
  kStop,
  kPause,
  kContinue,
  kInterrogate,
  kShutdown,
  // Sent before the system shuts down, while there is still time for an
  // orderly stop; the service treats it as the stop control.
  kPreShutdown,
  kOther,
  kUserFirst = 128,
  kUserLast = 255,
};

// The user-defined control with nCode (128 to 255).
constexpr EServiceControl UserServiceControl(uint32_t nCode) { return static_cast<EServiceControl>(nCode); }
constexpr bool IsUserServiceControl(EServiceControl eControl) {
  return eControl >= EServiceControl::kUserFirst && eControl <= EServiceControl::kUserLast;
}
// The code of a user-defined control.
constexpr uint32_t UserServiceControlCode(EServiceControl eControl) { return static_cast<uint32_t>(eControl); }

// When the service manager starts an installed service: at boot or login
// (kAuto), or only when asked (kDemand).
enum class EStartType { kAuto, kDemand };

// The status a service reports. Each service manager tells it in its own
// terms; the SCM manager adds the controls that the service accepts (stop and
// pre-shutdown).
struct CServiceStatus {
  EServiceState eState = EServiceState::kStopped;
  // The system's error code (0: none) for why the service stopped or failed to start.
  uint32_t nExitCode = 0;
  // A code of the service's own (0: none) for why it ended by itself.
  uint32_t nServiceExitCode = 0;
  uint32_t nCheckPoint = 0;  // the progress of a long pending state
  uint32_t nWaitHintMs = 0;  // how long the pending state may last
};

// What the dispatcher calls. ServiceMain runs on the service thread that the
// dispatcher starts; ControlHandler runs on the dispatcher's own thread (the
// one that called Run), one control at a time.
class IServiceHandler {
 public:
  virtual ~IServiceHandler() = default;
  virtual void ServiceMain() = 0;
  virtual void ControlHandler(EServiceControl eControl) = 0;
};

class IServiceManager {
 public:
  virtual ~IServiceManager() = default;

  // Runs the control dispatcher on the calling thread: starts handler.ServiceMain
  // on a new thread, delivers controls to handler.ControlHandler on this thread,
  // and returns true once the service has reported EServiceState::kStopped (or its entry
  // has returned) and its thread has been joined. Returns false at once, having
  // started nothing, when this process was not started by this service manager.
  [[nodiscard]] virtual bool Run(const std::string& strName, IServiceHandler& handler) = 0;

  // Called by the service entry before its first report. False when the
  // manager cannot deliver controls to the service.
  [[nodiscard]] virtual bool RegisterControlHandler(const std::string& strName) = 0;

  // Reports a status. Safe to call from the service thread and the dispatcher
  // thread; the last report wins.
  virtual void SetStatus(const CServiceStatus& status) = 0;
};

// systemd: Run fails unless INVOCATION_ID and NOTIFY_SOCKET are set (as systemd
// sets them for a Type=notify service). SIGTERM is the stop control. Reports go
// out through sd_notify: start pending as a STATUS line, running as READY=1,
// stop pending as STOPPING=1, stopped as a STATUS line (with ERRNO= when the
// exit code is not 0).
std::unique_ptr<IServiceManager> CreateSystemdServiceManager();

// Windows: the Service Control Manager (StartServiceCtrlDispatcherW,
// RegisterServiceCtrlHandlerExW, SetServiceStatus). Run fails at once when the
// SCM did not start the process. Every control code the SCM passes on (stop,
// interrogate, and the user-defined codes 128 to 255) reaches the handler.
std::unique_ptr<IServiceManager> CreateScmServiceManager();

// Console: runs in the foreground of any process; SIGINT and SIGTERM (on
// Windows Ctrl+C, Ctrl+Break and closing the console) are the stop control;
// every change of the status is one line on standard error.
std::unique_ptr<IServiceManager> CreateConsoleServiceManager();

// The text name of a state ("RUNNING", "STOP_PENDING", ...), for logs.
const char* ServiceStateName(EServiceState eState);

}  // namespace qal
