// The real web server for the key service: CWebServer behind IWebServer,
// running the key commands in a device environment of their own: the device
// layer's settings (default PIN, vendor library files) read from the same
// config.ini, the loader given, and the folder given for library files that
// are not absolute. It reads the pages allowed to use "/cer" from [security]
// origins (absent: the pages of this machine; see COriginList).
//
// Event IDs it writes (warnings): 109 a "/cer" request refused (its origin or
// Host is not allowed; at most once a minute for each), 110 an entry of
// [security] origins that does not parse and is skipped (once, at start).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "service/IWebServer.h"

namespace qal {

class ILibraryLoader;

enum : uint32_t {
  kEventRequestRefused = 109,
  kEventOriginSkipped = 110,
};

// The loader must outlive the server thread.
std::unique_ptr<IWebServer> CreateKeyWebServer(const CIniFile& ini, const std::string& strHost, int nPort,
                                               const WarningLog& warn, ILibraryLoader& loader,
                                               const std::string& strLibFolder);

}  // namespace qal
