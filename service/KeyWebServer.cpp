#include "service/KeyWebServer.h"

#include "device/CDeviceEnv.h"
#include "device/DeviceConfig.h"
#include "http/CRequestGuard.h"
#include "http/CWebServer.h"
#include "operations/KeyCommands.h"
#include "platform/IniFile.h"

namespace qal {
namespace {

class CKeyWebServer final : public IWebServer {
 public:
  CKeyWebServer(const std::string& strHost, int nPort, std::shared_ptr<CDeviceEnv> pEnv,
                std::shared_ptr<CRequestGuard> pGuard)
      : m_server(strHost, nPort, KeyCommands(std::move(pEnv)), SystemClock(), std::move(pGuard)) {}
  bool Start() override { return m_server.Start(); }
  bool IsRunning() const override { return m_server.IsRunning(); }
  bool Stop() override { return m_server.Stop(); }
  int GetBoundPort() const override { return m_server.GetBoundPort(); }
  void SetOnEnded(std::function<void()> fnOnEnded) override { m_server.SetOnEnded(std::move(fnOnEnded)); }
  std::string StartError() const override { return m_server.StartError(); }
  void SetRequestLog(std::function<void(const std::string&)> fnLog) override {
    m_server.SetRequestLog(std::move(fnLog));
  }

 private:
  CWebServer m_server;
};

// The [security] origins list; each entry that is skipped is reported once.
COriginList LoadOrigins(const CIniFile& ini, const WarningLog& warn) {
  if (!ini.HasKey("security", "origins")) return COriginList::Default();
  std::vector<std::string> vecSkipped;
  COriginList origins = COriginList::Parse(ini.GetString("security", "origins", ""), &vecSkipped);
  for (const std::string& strEntry : vecSkipped) {
    warn(kEventOriginSkipped, "[security] origins in config.ini: \"" + LogSafeText(strEntry) +
                                  "\" is not an origin (scheme://host, scheme://host:port, scheme://host:*, "
                                  "null or *) and is skipped");
  }
  return origins;
}

}  // namespace

std::unique_ptr<IWebServer> CreateKeyWebServer(const CIniFile& ini, const std::string& strHost, int nPort,
                                               const WarningLog& warn, ILibraryLoader& loader,
                                               const std::string& strLibFolder) {
  auto pEnv = std::make_shared<CDeviceEnv>(LoadDeviceConfig(ini), loader, strLibFolder);
  auto pGuard = std::make_shared<CRequestGuard>(
      LoadOrigins(ini, warn), CHostList(strHost),
      [warn](const std::string& strText) { warn(kEventRequestRefused, strText); });
  return std::make_unique<CKeyWebServer>(strHost, nPort, std::move(pEnv), std::move(pGuard));
}

}  // namespace qal
