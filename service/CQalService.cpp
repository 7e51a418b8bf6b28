#include "service/CQalService.h"

#include <thread>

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
  std::lock_guard<std::mutex> lock(m_mutexServer);
  if (m_bStopRequested) return;
  m_pServer = std::move(pServer);
  if (m_pServer) (void)m_pServer->Start();
}

void CQalService::OnStart() {
  CreateServer();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_mutexServer);
      if (!m_pServer || !m_pServer->IsRunning()) return;
    }
    std::this_thread::sleep_for(m_watchInterval);
  }
}

void CQalService::OnStop() {
  std::lock_guard<std::mutex> lock(m_mutexServer);
  m_bStopRequested = true;
  if (!m_pServer) return;
  (void)m_pServer->Stop();
  m_pServer.reset();
}

}  // namespace qal
