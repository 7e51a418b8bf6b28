#include "service/KeyWebServer.h"

#include <algorithm>

#include "base/AsciiCase.h"
#include "base/IniFile.h"
#include "device/CDeviceEnv.h"
#include "device/DeviceConfig.h"
#include "http/CRequestGuard.h"
#include "http/CWarningThrottle.h"
#include "http/CWebServer.h"
#include "http/LibeventLog.h"
#include "operations/KeyCommands.h"
#include "platform/Process.h"
#include "worker/CKeyRunner.h"

namespace qal {
namespace {

constexpr uint32_t kDefaultMaxConnections = 1000;
// Descriptors kept free of connections: vendor libraries, token files, the log.
constexpr size_t kReservedDescriptors = 64;
// How far the descriptor limit is raised at start (where the hard limit allows).
constexpr size_t kWantedDescriptors = 65536;

// The connection cap of [setting] maxconnections, kept under the descriptor
// limit (raised first as far as allowed) so that accepting never runs out of
// descriptors; 0 or a missing key gives the default.
size_t MaxConnections(const CIniFile& ini) {
  size_t nMax = ini.GetInt("setting", "maxconnections", kDefaultMaxConnections);
  if (nMax == 0) nMax = kDefaultMaxConnections;
  const size_t nLimit = RaiseDescriptorLimit(kWantedDescriptors);
  if (nLimit > 0) nMax = std::min(nMax, nLimit > 2 * kReservedDescriptors ? nLimit - kReservedDescriptors : nLimit / 2);
  return std::max<size_t>(nMax, 1);
}

// Writes warnings under one event ID, each text at most once a minute.
class CThrottledWarnings {
 public:
  CThrottledWarnings(WarningLog warn, uint32_t dwEventId) : m_warn(std::move(warn)), m_dwEventId(dwEventId) {}
  void operator()(const std::string& strText) {
    if (m_throttle.ShouldWrite(strText, CWarningThrottle::Clock::now())) m_warn(m_dwEventId, strText);
  }

 private:
  const WarningLog m_warn;
  const uint32_t m_dwEventId;
  CWarningThrottle m_throttle;
};

class CKeyWebServer final : public IWebServer {
 public:
  CKeyWebServer(const std::string& strHost, int nPort, std::shared_ptr<CKeyRunner> pRunner, const IClock& clock,
                std::shared_ptr<CRequestGuard> pGuard)
      : m_pRunner(pRunner), m_server(strHost, nPort, RunnerCommands(pRunner), clock, std::move(pGuard)) {}
  // libevent's messages went to this server's event log: they stop with it.
  ~CKeyWebServer() override {
    RouteLibeventMessages(nullptr);
    m_pRunner->Shutdown();
  }
  void SetConnectionLimits(CConnectionLimits limits) { m_server.SetConnectionLimits(std::move(limits)); }
  bool Start() override { return m_server.Start(); }
  bool IsRunning() const override { return m_server.IsRunning(); }
  // The workers are ended first: a command still running in one gets its
  // answer at once, and nothing waits for a library that hangs.
  bool Stop() override {
    m_pRunner->Shutdown();
    return m_server.Stop();
  }
  int GetBoundPort() const override { return m_server.GetBoundPort(); }
  void SetOnEnded(std::function<void()> fnOnEnded) override { m_server.SetOnEnded(std::move(fnOnEnded)); }
  std::string StartError() const override { return m_server.StartError(); }
  std::string StartWarning() const override { return m_server.StartWarning(); }
  void SetRequestLog(std::function<void(const std::string&)> fnLog) override {
    m_server.SetRequestLog(std::move(fnLog));
  }

 private:
  std::shared_ptr<CKeyRunner> m_pRunner;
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

// [security] sameuser: yes (the default) unless it says no, false, off or 0.
bool SameUserOnly(const CIniFile& ini) {
  const std::string value = AsciiLowered(ini.GetString("security", "sameuser", "yes"));
  return !(value == "no" || value == "false" || value == "off" || value == "0");
}

}  // namespace

std::unique_ptr<IWebServer> CreateKeyWebServer(const CIniFile& ini, const std::string& strHost, int nPort,
                                               const WarningLog& warn, ILibraryLoader& loader, const IClock& clock,
                                               const std::string& strLibFolder, const std::string& strWorkerExe) {
  auto pEnv = std::make_shared<CDeviceEnv>(LoadDeviceConfig(ini), loader, strLibFolder);
  CKeyRunnerSettings runner;
  runner.bIsolate = pEnv->Config().bIsolate;
  runner.timeout = std::chrono::seconds(pEnv->Config().nTimeoutSeconds);
  runner.strExe = strWorkerExe;
  runner.fnLog = warn;
  auto pRunner = std::make_shared<CKeyRunner>(pEnv, std::move(runner));
  auto pGuard = std::make_shared<CRequestGuard>(
      LoadOrigins(ini, warn), CHostList(strHost),
      [warn](const std::string& strText) { warn(kEventRequestRefused, strText); });
  pGuard->RequireSameUser(SameUserOnly(ini));
  auto pServer = std::make_unique<CKeyWebServer>(strHost, nPort, std::move(pRunner), clock, std::move(pGuard));
  CConnectionLimits limits;
  limits.nMaxConnections = MaxConnections(ini);
  auto pWarnings = std::make_shared<CThrottledWarnings>(warn, kEventConnectionLimit);
  limits.fnWarn = [pWarnings](const std::string& strText) { (*pWarnings)(strText); };
  pServer->SetConnectionLimits(std::move(limits));
  RouteLibeventMessages([warn](ELibeventSeverity, const std::string& strText) { warn(kEventLibevent, strText); });
  return pServer;
}

}  // namespace qal
