#include "service/CQalService.h"

#include "platform/IniFile.h"

namespace qal {

CQalService::CQalService(IServiceManager& manager, IServiceInstaller& installer, IEventLog& eventLog,
                         std::string strModuleFolder, WebServerFactory factory)
    : CServiceBase(kName, kServiceAutoStart, manager, installer, eventLog),
      m_strModuleFolder(std::move(strModuleFolder)),
      m_factory(std::move(factory)) {}

CQalService::~CQalService() { OnStop(); }

void CQalService::CreateServer() {
  CIniFile ini;
  (void)ini.Load(m_strModuleFolder + "config.ini");  // a missing file gives the defaults
  int nPort = static_cast<int>(ini.GetInt("setting", "port", kDefaultPort));
  std::string strHost = ini.GetString("setting", "host", kDefaultHost);
  const WarningLog warn = [this](uint32_t dwEventId, const std::string& strText) {
    LogEvent(kEventLogWarningType, dwEventId, strText.c_str());
  };
  std::unique_ptr<IWebServer> pServer = m_factory(ini, strHost, nPort, warn);
  if (pServer) pServer->SetOnEnded([pEvent = m_pWatchEvent] { pEvent->Set(); });
  std::lock_guard<std::mutex> lock(m_mutexServer);
  if (m_bStopRequested) return;
  m_pServer = std::move(pServer);
  if (m_pServer && m_pServer->Start() && m_pServer->IsRunning()) {
    // Tests and scripts that ask for port 0 read the real one from this line.
    std::string strAddress = strHost.find(':') == std::string::npos ? strHost : "[" + strHost + "]";
    WriteDebug("listening on " + strAddress + ":" + std::to_string(m_pServer->GetBoundPort()));
  }
}

void CQalService::OnStart() {
  CreateServer();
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
