#include "service/CServiceBase.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/ModulePath.h"

namespace qal {

CServiceBase::CServiceBase(const std::string& strName, uint32_t dwStartType, IServiceManager& manager,
                           IServiceInstaller& installer, IEventLog& eventLog)
    : m_strName(strName.substr(0, 63)),
      m_dwStartType(dwStartType),
      m_manager(manager),
      m_installer(installer),
      m_eventLog(eventLog) {}

bool CServiceBase::Run() { return m_manager.Run(m_strName, *this); }

bool CServiceBase::Install() {
  if (!m_installer.CreateService(m_strName, GetExecutablePath(), m_dwStartType)) return false;
  LogEvent(EVENTLOG_INFORMATION_TYPE, kEventInstalled, m_strName.c_str());
  return true;
}

bool CServiceBase::Uninstall() {
  switch (m_installer.DeleteService(m_strName)) {
    case EDeleteResult::kNotFound:
      return false;
    case EDeleteResult::kDeleted:
      LogEvent(EVENTLOG_INFORMATION_TYPE, kEventUninstalled, m_strName.c_str());
      return true;
    case EDeleteResult::kFailed:
      break;
  }
  LogEvent(EVENTLOG_ERROR_TYPE, kEventUninstallFailed, m_strName.c_str());
  return false;
}

void CServiceBase::OnStart() {
  while (m_bRunning.load()) {
    m_eventLog.WriteDebug("Sleeping...");
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  }
}

void CServiceBase::LogEvent(uint16_t wType, uint32_t dwEventId, const char* pszInsertion) {
  std::call_once(m_onceEventLog, [this] { m_bEventLogOpen = m_eventLog.Open(m_strName); });
  if (m_bEventLogOpen) m_eventLog.Write(wType, dwEventId, pszInsertion);
}

void CServiceBase::ServiceMain() {
  {
    std::lock_guard<std::mutex> lock(m_mutexStatus);
    m_status.dwCurrentState = SERVICE_START_PENDING;
  }
  if (!m_manager.RegisterControlHandler(m_strName)) {
    LogEvent(EVENTLOG_ERROR_TYPE, kEventRegisterFailed);
    return;
  }
  if (Initialize()) {
    {
      std::lock_guard<std::mutex> lock(m_mutexStatus);
      m_status.dwWin32ExitCode = 0;
      m_status.dwCheckPoint = 0;
      m_status.dwWaitHint = 0;
    }
    m_bRunning.store(true);
    OnStart();
  }
  SetStatus(SERVICE_STOPPED);
}

bool CServiceBase::Initialize() {
  SetStatus(SERVICE_START_PENDING);
  // errno plays the part of the thread's last error: OnInit sets it to say why it failed.
  errno = 0;
  bool bInit = OnInit();
  int nError = errno;
  {
    std::lock_guard<std::mutex> lock(m_mutexStatus);
    m_status.dwWin32ExitCode = static_cast<uint32_t>(nError);
    m_status.dwCheckPoint = 0;
    m_status.dwWaitHint = 0;
  }
  if (bInit) {
    LogEvent(EVENTLOG_INFORMATION_TYPE, kEventStarted);
    SetStatus(SERVICE_RUNNING);
    return true;
  }
  LogEvent(EVENTLOG_ERROR_TYPE, kEventInitFailed);
  SetStatus(SERVICE_STOPPED);
  return false;
}

void CServiceBase::ControlHandler(uint32_t dwControl) {
  switch (dwControl) {
    case SERVICE_CONTROL_STOP:
      SetStatus(SERVICE_STOP_PENDING);
      OnStop();
      m_bRunning.store(false);
      LogEvent(EVENTLOG_INFORMATION_TYPE, kEventStopped);
      break;
    case SERVICE_CONTROL_PAUSE:
      OnPause();
      break;
    case SERVICE_CONTROL_CONTINUE:
      OnContinue();
      break;
    case SERVICE_CONTROL_INTERROGATE:
      OnInterrogate();
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      OnShutdown();
      break;
    default:
      if (dwControl < 128 || !OnCustomControl(dwControl)) {
        LogEvent(EVENTLOG_ERROR_TYPE, kEventUnhandledControl);
      }
      break;
  }
  ReportStatus();
}

void CServiceBase::SetStatus(uint32_t dwState) {
  std::lock_guard<std::mutex> lock(m_mutexStatus);
  m_status.dwCurrentState = dwState;
  m_manager.SetStatus(m_status);
}

void CServiceBase::ReportStatus() {
  std::lock_guard<std::mutex> lock(m_mutexStatus);
  m_manager.SetStatus(m_status);
}

}  // namespace qal
