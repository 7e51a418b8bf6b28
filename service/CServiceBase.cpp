#include "service/CServiceBase.h"

#include <chrono>

#include "platform/ModulePath.h"
#include "platform/Process.h"

namespace qal {

CServiceBase::CServiceBase(const std::string& strName, EStartType eStartType, IServiceManager& manager,
                           IServiceInstaller& installer, IEventLog& eventLog)
    : m_strName(strName.substr(0, 63)),
      m_eStartType(eStartType),
      m_manager(manager),
      m_installer(installer),
      m_eventLog(eventLog) {}

bool CServiceBase::Run() { return m_manager.Run(m_strName, *this); }

bool CServiceBase::Install() {
  if (!m_installer.Create(m_strName, GetExecutablePath(), m_eStartType)) return false;
  LogEvent(kEventLogInformationType, kEventInstalled, m_strName.c_str());
  return true;
}

bool CServiceBase::Uninstall() {
  switch (m_installer.Delete(m_strName)) {
    case EDeleteResult::kNotFound:
      return false;
    case EDeleteResult::kDeleted:
      LogEvent(kEventLogInformationType, kEventUninstalled, m_strName.c_str());
      return true;
    case EDeleteResult::kFailed:
      break;
  }
  LogEvent(kEventLogErrorType, kEventUninstallFailed, m_strName.c_str());
  return false;
}

void CServiceBase::OnStart() {
  std::unique_lock<std::mutex> lock(m_mutexRunning);
  while (m_bRunning.load()) {
    m_eventLog.WriteDebug("Sleeping...");
    m_cvRunning.wait_for(lock, std::chrono::milliseconds(2000), [this] { return !m_bRunning.load(); });
  }
}

void CServiceBase::OpenEventLog() {
  std::call_once(m_onceEventLog, [this] { m_bEventLogOpen = m_eventLog.Open(m_strName); });
}

void CServiceBase::LogEvent(uint16_t wType, uint32_t dwEventId, const char* pszInsertion) {
  OpenEventLog();
  if (m_bEventLogOpen) m_eventLog.Write(wType, dwEventId, pszInsertion);
}

void CServiceBase::ServiceMain() {
  {
    std::lock_guard<std::mutex> lock(m_mutexStatus);
    m_status.eState = EServiceState::kStartPending;
  }
  if (!m_manager.RegisterControlHandler(m_strName)) {
    LogEvent(kEventLogErrorType, kEventRegisterFailed);
    return;
  }
  // From here a stop control may come at any moment; each step below that
  // starts something first makes sure that none has come.
  OnStartStep(EStartStep::kHandlerRegistered);
  if (ReportUnlessStopped(EServiceState::kStartPending)) {
    OnStartStep(EStartStep::kStartPendingReported);
    if (Initialize()) {
      OnStartStep(EStartStep::kInitialized);
      if (EnterRunning()) {
        OnStartStep(EStartStep::kRunningReported);
        OnStart();
      }
    }
  }
  std::lock_guard<std::mutex> lock(m_mutexControl);
  {
    std::lock_guard<std::mutex> lockStatus(m_mutexStatus);
    m_status.nWaitHintMs = 0;  // nothing is pending any more
  }
  SetStatus(EServiceState::kStopped);
}

bool CServiceBase::ReportUnlessStopped(EServiceState eState) {
  std::lock_guard<std::mutex> lockControl(m_mutexControl);
  if (m_bStopControlSeen) return false;
  SetStatus(eState);
  return true;
}

bool CServiceBase::Initialize() {
  {
    std::lock_guard<std::mutex> lock(m_mutexRunning);
    if (m_bStopControlSeen) return false;
  }
  // OnInit sets the thread's last error to say why it failed.
  SetLastErrorCode(0);
  bool bInit = OnInit();
  const uint32_t dwError = GetLastErrorCode();
  {
    std::lock_guard<std::mutex> lock(m_mutexStatus);
    m_status.nExitCode = dwError;
    m_status.nCheckPoint = 0;
    m_status.nWaitHintMs = 0;
  }
  if (bInit) {
    LogEvent(kEventLogInformationType, kEventStarted);
    return true;
  }
  LogEvent(kEventLogErrorType, kEventInitFailed);
  SetStatus(EServiceState::kStopped);
  return false;
}

bool CServiceBase::EnterRunning() {
  // Under the control lock a stop control comes either before all of this
  // (nothing runs) or after it: OnStop then always sees the running flag
  // set, and running is never reported after stop pending.
  std::lock_guard<std::mutex> lockControl(m_mutexControl);
  {
    std::lock_guard<std::mutex> lock(m_mutexRunning);
    if (m_bStopControlSeen) return false;
    m_bRunning.store(true);
  }
  std::lock_guard<std::mutex> lock(m_mutexStatus);
  m_status.nExitCode = 0;
  m_status.nCheckPoint = 0;
  m_status.nWaitHintMs = 0;
  m_status.eState = EServiceState::kRunning;
  m_manager.SetStatus(m_status);
  return true;
}

void CServiceBase::ControlHandler(EServiceControl eControl) {
  std::lock_guard<std::mutex> lockControl(m_mutexControl);
  switch (eControl) {
    case EServiceControl::kStop:
    case EServiceControl::kPreShutdown:
      {
        // The stop may take a few seconds (the server's thread is waited for):
        // the service manager is told how long to wait before it gives up.
        std::lock_guard<std::mutex> lock(m_mutexStatus);
        m_status.nWaitHintMs = kStopWaitHintMs;
      }
      SetStatus(EServiceState::kStopPending);
      OnStop();
      {
        std::lock_guard<std::mutex> lock(m_mutexRunning);
        m_bStopControlSeen = true;
        m_bRunning.store(false);
      }
      m_cvRunning.notify_all();
      LogEvent(kEventLogInformationType, kEventStopped);
      break;
    case EServiceControl::kPause:
      OnPause();
      break;
    case EServiceControl::kContinue:
      OnContinue();
      break;
    case EServiceControl::kInterrogate:
      OnInterrogate();
      break;
    case EServiceControl::kShutdown:
      OnShutdown();
      break;
    default:
      if (!IsUserServiceControl(eControl) || !OnCustomControl(UserServiceControlCode(eControl))) {
        LogEvent(kEventLogErrorType, kEventUnhandledControl);
      }
      break;
  }
  ReportStatus();
}

void CServiceBase::SetServiceExitCode(uint32_t nCode) {
  std::lock_guard<std::mutex> lock(m_mutexStatus);
  m_status.nServiceExitCode = nCode;
}

void CServiceBase::SetStatus(EServiceState eState) {
  std::lock_guard<std::mutex> lock(m_mutexStatus);
  m_status.eState = eState;
  m_manager.SetStatus(m_status);
}

void CServiceBase::ReportStatus() {
  std::lock_guard<std::mutex> lock(m_mutexStatus);
  m_manager.SetStatus(m_status);
}

}  // namespace qal
