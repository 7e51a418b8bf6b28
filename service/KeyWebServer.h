// The real web server for the key service: CWebServer behind IWebServer.
// Before it makes the server, it stores the device layer's settings (default
// PIN, vendor library files) read from the same config.ini.
#pragma once

#include <memory>
#include <string>

#include "service/IWebServer.h"

namespace qal {

std::unique_ptr<IWebServer> CreateKeyWebServer(const CIniFile& ini, const std::string& strHost, int nPort);

}  // namespace qal
