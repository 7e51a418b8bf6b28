// The key service: runs the local web server for as long as the service runs.
//
// OnInit (service thread, before the running state is reported) reads
// "config.ini" in the module folder (section "setting": "port", default 9123,
// and "host", default "127.0.0.1, ::1"; a file that another user could have
// written or swapped is not read, the defaults hold and event 111 says why),
// creates and starts the one web server and fails unless it holds the port on
// every address (event 112 says which and who holds it); an address that the
// machine lacks is left out with event 113. So a service that cannot bind is
// never reported running. It writes "listening on <host>:<port>" to the debug
// output (the real port when port 0 was asked for). OnStart then watches the
// server: it returns when OnStop has removed it or the server thread has ended
// by itself. OnStop (control thread) stops the server,
// destroys it and clears the pointer; a stop that comes before the server
// exists keeps it from being started. A mutex keeps the watch's look at the
// server and its destruction from interleaving.
//
// The watch sleeps until something happens: the server thread's end and
// OnStop both wake it, and nothing else does, so an idle service never wakes.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "service/CAutoResetEvent.h"
#include "service/CServiceBase.h"
#include "service/IWebServer.h"

namespace qal {

class ILibraryLoader;

class CQalService : public CServiceBase {
 public:
  static constexpr const char* kName = "qalservice";
  static constexpr uint32_t kDefaultPort = 9123;
  static constexpr const char* kDefaultHost = "127.0.0.1, ::1";
  // The error entry when the server cannot listen: "<host>:<port>: <reason>"
  // and, when the port is taken, who holds it.
  static constexpr uint32_t kEventListenFailed = 112;
  // The warning when an address of [setting] host is left out for want of it
  // on this machine (no IPv6, say).
  static constexpr uint32_t kEventAddressSkipped = 113;
  // The service's own exit code when it stopped because it could not listen
  // (on Windows: ERROR_SERVICE_SPECIFIC_ERROR with this code).
  static constexpr uint32_t kExitListenFailed = 112;

  // strModuleFolder ends with "/" (config.ini is read from there); factory
  // makes the server. The loader's refused vendor library files are reported
  // to the service's log while a server has been made; it must outlive the service.
  CQalService(IServiceManager& manager, IServiceInstaller& installer, IEventLog& eventLog, ILibraryLoader& loader,
              std::string strModuleFolder, WebServerFactory factory);
  // Stops and destroys a server that is still there.
  ~CQalService() override;
  CQalService(const CQalService&) = delete;
  CQalService& operator=(const CQalService&) = delete;

  // Reads the settings, creates the server and starts it. True when it
  // listens (or a stop has come first, which leaves it unmade); when the
  // listener cannot be set up, an error entry (event 112) says where and
  // why, and the result is false.
  bool CreateServer();

  // Set before Run: writes one debug line per request (console mode).
  void SetLogRequests(bool bLogRequests) { m_bLogRequests = bLogRequests; }

 protected:
  bool OnInit() override;
  void OnStart() override;
  void OnStop() override;

 private:
  class CRefusalLog;

  ILibraryLoader& m_loader;
  std::string m_strModuleFolder;
  std::unique_ptr<CRefusalLog> m_pRefusalLog;  // the library loader's reports, into this service's log
  WebServerFactory m_factory;
  // Wakes the watch; shared with the server thread, which may outlive the service.
  std::shared_ptr<CAutoResetEvent> m_pWatchEvent = std::make_shared<CAutoResetEvent>();
  std::mutex m_mutexServer;  // guards m_pServer and the object it points to
  std::unique_ptr<IWebServer> m_pServer;
  bool m_bStopRequested = false;  // set by OnStop, so that a stop during start-up is not lost
  bool m_bLogRequests = false;
};

}  // namespace qal
