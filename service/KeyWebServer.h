// The real web server for the key service: CWebServer behind IWebServer,
// running the key commands in a device environment of their own: the device
// layer's settings (default PIN, vendor library files) read from the same
// config.ini, the loader given, and the folder given for library files that
// are not absolute. It reads the pages allowed to use "/cer" from [security]
// origins (absent: the pages of this machine; see COriginList).
//
// Event IDs it writes (warnings): 109 a "/cer" request refused (its origin or
// Host is not allowed; at most once a minute for each), 110 an entry of
// [security] origins that does not parse and is skipped (once, at start),
// 114 a message of libevent's own (the same one at most three times a
// minute), 115 the connection cap reached or an accept failed (each at most
// once a minute).
//
// The key commands run through a CKeyRunner: with [device] isolate = yes
// (the default) each vendor library in a worker process started from
// strWorkerExe (the service's own executable), for at most [device] timeout
// seconds a command (events 116 and 117 name a library that timed out or
// whose worker ended). Stop ends every worker and never waits for one.
//
// [setting] maxconnections caps the connections open at once (default
// 1000; 0 gives the default), and never more than the descriptor limit
// leaves room for: the limit is raised toward its hard limit first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "service/IWebServer.h"

namespace qal {

class IClock;
class ILibraryLoader;

enum : uint32_t {
  kEventRequestRefused = 109,
  kEventOriginSkipped = 110,
  kEventLibevent = 114,
  kEventConnectionLimit = 115,
};

// The loader and the clock must outlive the server thread.
std::unique_ptr<IWebServer> CreateKeyWebServer(const CIniFile& ini, const std::string& strHost, int nPort,
                                               const WarningLog& warn, ILibraryLoader& loader, const IClock& clock,
                                               const std::string& strLibFolder, const std::string& strWorkerExe);

}  // namespace qal
