#include "service/CQalService.h"

#include "base/IniFile.h"
#include "platform/FileTrust.h"
#include "platform/ILibraryLoader.h"
#include "platform/ModulePath.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/TrustedConfig.h"

namespace qal {

// The system library loader reports refused vendor library files here; the
// entries go to the service's own event log.
class CQalService::CRefusalLog final : public IEventLog {
 public:
  explicit CRefusalLog(CQalService& service) : m_service(service) {}
  bool Open(const std::string&) override { return true; }
  void Write(uint16_t wType, uint32_t dwEventId, const char* pszInsertion) override {
    m_service.LogEvent(wType, dwEventId, pszInsertion);
  }
  void WriteDebug(const std::string&) override {}

 private:
  CQalService& m_service;
};

CQalService::CQalService(IServiceManager& manager, IServiceInstaller& installer, IEventLog& eventLog,
                         ILibraryLoader& loader, std::string strModuleFolder, WebServerFactory factory)
    : CServiceBase(kName, EStartType::kAuto, manager, installer, eventLog),
      m_loader(loader),
      m_strModuleFolder(std::move(strModuleFolder)),
      m_factory(std::move(factory)) {}

CQalService::~CQalService() {
  OnStop();
  if (m_pRefusalLog) m_loader.ReportRefusalsTo(nullptr);
}

bool CQalService::CreateServer() {
  if (!m_pRefusalLog) {
    m_pRefusalLog = std::make_unique<CRefusalLog>(*this);
    m_loader.ReportRefusalsTo(m_pRefusalLog.get());
  }
  CIniFile ini;
  const std::string strConfig = m_strModuleFolder + "config.ini";
  std::string strWhy;
  if (LoadTrustedConfig(strConfig, ini, strWhy) == ETrust::kRefused) {
    LogEvent(kEventLogWarningType, kEventFileRefused, ("config.ini not read, the defaults hold: " + strWhy).c_str());
  }
  // The program's own folder is checked like config.ini: where others may
  // change it, they may plant libraries beside the program. The loader's own
  // check refuses every vendor library kept there for the same reason.
  if (CheckTrustedFile(GetExecutablePath(), strWhy) == ETrust::kRefused) {
    LogEvent(kEventLogWarningType, kEventFileRefused,
             ("the service's own program: " + strWhy + "; no vendor library is loaded from its folder").c_str());
  }
  int nPort = static_cast<int>(ini.GetInt("setting", "port", kDefaultPort));
  std::string strHost = ini.GetString("setting", "host", kDefaultHost);
  const WarningLog warn = [this](uint32_t dwEventId, const std::string& strText) {
    LogEvent(kEventLogWarningType, dwEventId, strText.c_str());
  };
  std::unique_ptr<IWebServer> pServer = m_factory(ini, strHost, nPort, warn);
  if (pServer) pServer->SetOnEnded([pEvent = m_pWatchEvent] { pEvent->Set(); });
  if (pServer && m_bLogRequests) pServer->SetRequestLog([this](const std::string& strLine) { WriteDebug(strLine); });
  std::lock_guard<std::mutex> lock(m_mutexServer);
  if (m_bStopRequested) return true;
  m_pServer = std::move(pServer);
  if (!m_pServer || !m_pServer->Start()) return false;
  // Start returns once the listener is set up or has failed; a thread that
  // failed may not have ended yet, so the outcome is read from the error and
  // the bound port (0 without a listener), not from IsRunning.
  if (const std::string strError = m_pServer->StartError(); !strError.empty()) {
    LogEvent(kEventLogErrorType, kEventListenFailed, strError.c_str());
    SetServiceSpecificExitCode(kExitListenFailed);
    return false;
  }
  if (const std::string strWarning = m_pServer->StartWarning(); !strWarning.empty()) {
    LogEvent(kEventLogWarningType, kEventAddressSkipped, strWarning.c_str());
  }
  if (m_pServer->GetBoundPort() == 0) return false;
  // Tests and scripts that ask for port 0 read the real one from this line.
  WriteDebug("listening on " + HostPortText(ListenHosts(strHost).front(), m_pServer->GetBoundPort()));
  return true;
}

bool CQalService::OnInit() {
  const bool bListening = CreateServer();
  // The framework reports the thread's last error as the exit code: a
  // stray error of the reads before must not stand for a start that worked.
  if (bListening) SetLastErrorCode(0);
  return bListening;
}

void CQalService::OnStart() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_mutexServer);
      if (!m_pServer || !m_pServer->IsRunning()) return;
    }
    m_pWatchEvent->Wait();
  }
}

void CQalService::OnStop() {
  {
    std::lock_guard<std::mutex> lock(m_mutexServer);
    m_bStopRequested = true;
    if (m_pServer) {
      (void)m_pServer->Stop();
      m_pServer.reset();
    }
  }
  m_pWatchEvent->Set();
}

}  // namespace qal
