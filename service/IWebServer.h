// What the key service needs of its web server, so that tests can give it a
// server of their own. The real one wraps CWebServer (see KeyWebServer.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qal {

class CIniFile;

class IWebServer {
 public:
  virtual ~IWebServer() = default;
  // Starts the server thread; false when it runs already or cannot be started.
  virtual bool Start() = 0;
  // True while the server thread is alive.
  virtual bool IsRunning() const = 0;
  // Stops the server thread (waiting for it, ending it forcibly if it hangs).
  virtual bool Stop() = 0;
  // The port the listener is bound to (the real one when port 0 was asked
  // for); 0 before Start and when the listener could not be set up.
  virtual int GetBoundPort() const = 0;
  // Set before Start: fnOnEnded runs on the server thread once IsRunning has
  // turned false, whether a stop ended the thread or it ended by itself. It
  // must not block, and it may run after this object is gone.
  virtual void SetOnEnded(std::function<void()> fnOnEnded) = 0;
  // Why the last Start could not set up the listener, as "<host>:<port>:
  // <the system's reason>"; empty when it could.
  virtual std::string StartError() const { return std::string(); }
  // The addresses that the last Start left out, this machine lacking them,
  // with the reason; empty when there are none.
  virtual std::string StartWarning() const { return std::string(); }
  // Set before Start: fnLog receives one line per request (time, origin,
  // command, serial number, outcome, time taken; never a PIN or a text).
  virtual void SetRequestLog(std::function<void(const std::string& strLine)> fnLog) {}
};

// Writes a warning entry with an event ID to the service's event log; may be
// called from any thread while the server exists.
using WarningLog = std::function<void(uint32_t dwEventId, const std::string& strText)>;

// Makes the server for host and port. The settings file is passed so that the
// layers under the server can read their own sections before it starts; warn
// reaches the event log (the server may keep a copy).
using WebServerFactory = std::function<std::unique_ptr<IWebServer>(
    const CIniFile& ini, const std::string& strHost, int nPort, const WarningLog& warn)>;

}  // namespace qal
