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

// Control codes. 128 to 255 are user-defined.
enum : uint32_t {
  kServiceControlStop = 1,
  kServiceControlPause = 2,
  kServiceControlContinue = 3,
  kServiceControlInterrogate = 4,
  kServiceControlShutdown = 5,
  // Sent before the system shuts down, while there is still time for an
  // orderly stop; the service treats it as the stop control.
  kServiceControlPreshutdown = 15,
};

enum : uint32_t {
  kServiceWin32OwnProcess = 0x10,
  kServiceAcceptStop = 1,
  kServiceAcceptPreshutdown = 0x100,
};

// When the service manager starts an installed service: at boot or login
// (kAuto), or only when asked (kDemand).
enum class EStartType { kAuto, kDemand };

// The status a service reports: the state, and six 32-bit words as the
// service control manager of Windows has them.
struct CServiceStatus {
  uint32_t dwServiceType = kServiceWin32OwnProcess;
  EServiceState eState = EServiceState::kStopped;
  uint32_t dwControlsAccepted = kServiceAcceptStop | kServiceAcceptPreshutdown;
  uint32_t dwWin32ExitCode = 0;
  uint32_t dwServiceSpecificExitCode = 0;
  uint32_t dwCheckPoint = 0;
  uint32_t dwWaitHint = 0;
};

// What the dispatcher calls. ServiceMain runs on the service thread that the
// dispatcher starts; ControlHandler runs on the dispatcher's own thread (the
// one that called Run), one control at a time.
class IServiceHandler {
 public:
  virtual ~IServiceHandler() = default;
  virtual void ServiceMain() = 0;
  virtual void ControlHandler(uint32_t dwControl) = 0;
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
