#include "service/KeyWebServer.h"

#include "device/DeviceConfig.h"
#include "http/CWebServer.h"
#include "platform/IniFile.h"

namespace qal {
namespace {

class CKeyWebServer final : public IWebServer {
 public:
  CKeyWebServer(const std::string& strHost, int nPort) : m_server(strHost, nPort) {}
  bool Start() override { return m_server.Start(); }
  bool IsRunning() const override { return m_server.IsRunning(); }
  bool Stop() override { return m_server.Stop(); }

 private:
  CWebServer m_server;
};

}  // namespace

std::unique_ptr<IWebServer> CreateKeyWebServer(const CIniFile& ini, const std::string& strHost, int nPort) {
  // The device layer's settings are fixed before the server thread, which
  // creates every device object, exists.
  SetDeviceConfig(LoadDeviceConfig(ini));
  return std::make_unique<CKeyWebServer>(strHost, nPort);
}

}  // namespace qal
