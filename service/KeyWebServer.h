// The real web server for the key service: CWebServer behind IWebServer, with
// the device layer's settings applied from the same config.ini first.
#pragma once

#include <memory>
#include <string>

#include "service/IWebServer.h"

namespace qal {

std::unique_ptr<IWebServer> CreateKeyWebServer(const CIniFile& ini, const std::string& strHost, int nPort);

}  // namespace qal
