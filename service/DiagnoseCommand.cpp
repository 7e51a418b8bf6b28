#include "service/DiagnoseCommand.h"

#include <cstdio>

#include "base/IniFile.h"
#include "base/Version.h"
#include "device/CDeviceEnv.h"
#include "device/DeviceConfig.h"
#include "operations/Diagnosis.h"
#include "platform/FileTrust.h"
#include "platform/PortProbe.h"
#include "platform/TrustedConfig.h"
#include "service/CQalService.h"

namespace qal {
namespace {

// Whether the service's own HTTP header is among the reply's header lines.
bool IsServiceReply(const std::string& strHead) {
  std::string strLower = strHead;
  for (char& c : strLower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return strLower.find("\r\nserver: qalserver\r\n") != std::string::npos;
}

// The configured port's state on one address: the service answers there,
// nothing does, or another program holds it (and the service cannot listen there).
std::string PortLine(const std::string& strHost, const CIniFile& ini) {
  CEndpoint endpoint;
  endpoint.strHost = strHost;
  endpoint.nPort = static_cast<int>(ini.GetInt("setting", "port", CQalService::kDefaultPort));
  std::string strHead;
  const EPortProbe probe = ProbeListener(endpoint, 2000, strHead);
  std::string strLine = "port: " + HostPortText(endpoint.strHost, endpoint.nPort) + ", ";
  if (probe == EPortProbe::kNothing) return strLine + "free: nothing listens there; the service is not running\n";
  if (probe == EPortProbe::kAnswered && IsServiceReply(strHead)) return strLine + "listening: the service answers there\n";
  return strLine + "HELD BY ANOTHER PROGRAM: the service cannot listen there; end that program, or give the service "
                   "another [setting] port in config.ini and the pages the same port in their baseUrl\n";
}

}  // namespace

int RunDiagnoseCommand(const std::string& strConfigFolder, const std::string& strLibFolder, ILibraryLoader& loader) {
  const std::string strConfig = strConfigFolder + "config.ini";
  std::string strReport = std::string("qalservice ") + kProjectVersion + ": smart keys and vendor libraries\n\n";
  CIniFile ini;
  std::string strWhy;
  switch (LoadTrustedConfig(strConfig, ini, strWhy)) {
    case ETrust::kTrusted:
      strReport += "config.ini: " + strConfig + "\n";
      break;
    case ETrust::kMissing:
      strReport += "config.ini: " + strConfig + " does not exist; the defaults hold\n";
      break;
    case ETrust::kRefused:
      strReport += "config.ini: NOT READ, the defaults hold: " + strWhy + "\n";
      break;
  }
  for (const std::string& strHost : ListenHosts(ini.GetString("setting", "host", CQalService::kDefaultHost))) {
    strReport += PortLine(strHost, ini);
  }
  CDeviceEnv env(LoadDeviceConfig(ini), loader, strLibFolder);
  const int nUsable = DiagnoseKeys(env, strReport);
  std::fputs(strReport.c_str(), stdout);
  std::fflush(stdout);
  return nUsable > 0 ? 0 : 1;
}

}  // namespace qal
