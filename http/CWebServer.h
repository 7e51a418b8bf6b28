// The local HTTP server: a libevent evhttp server on a thread of its own.
//
// Every request, whatever its method and path, arrives on the server thread
// and is routed by path through the route table (letter case ignored); every
// reply is 200 "OK" with the headers "Content-Type" "text/html;
// charset=UTF-8", "Server" "qalserver", "Connection" "close" and
// "Cache-Control" "no-store". A "/cer" request whose command runs an
// operation is run on a thread of its own (or started without blocking, when
// its command can) and answered when it is done, so a slow key holds back
// nothing else; its page has 15 seconds to send the
// request, and the reply then waits as long as the command takes. Start, Stop
// and AddRoute may be called from any one
// other thread; IsRunning and GetBoundPort also from a further thread while
// Stop runs (the service watches the server that way).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/RequestInfo.h"
#include "platform/IClock.h"
#include "protocol/CommandTable.h"

struct evbuffer;
struct evhttp_request;
struct evkeyvalq;

namespace qal {

// A route's handler: reads what is known of the request and its parameters
// (in query order, keys as sent, values percent-decoded) and appends its
// answer to the reply body. Runs on the server thread; it must not throw.
using RouteHandler = std::function<void(const CRequestInfo& request, const evkeyvalq& query, evbuffer* body)>;

// Receives one line per "/cer" request (see FormatRequestLine), on the server
// thread, or on the thread of a command that ran off it.
using RequestLogFn = std::function<void(const std::string& strLine)>;

// The part of a request's handling that runs off the server thread: given
// whether the page still waits, returns the reply body. Must not throw.
using DeferredWork = std::function<std::string(const std::function<bool()>& fnPageWaiting)>;

// The same part as work that does not block: it returns at once and hands
// the reply body to fnReply once, on any thread (perhaps before it returns).
using DeferredStart = std::function<void(const std::function<bool()>& fnPageWaiting,
                                         std::function<void(std::string strBody)> fnReply)>;

// The part of a request left for later: work for a kept thread, or work that
// starts on the server thread without blocking it; neither when the reply is written.
struct CDeferred {
  DeferredWork fnWork;
  DeferredStart fnStart;
  explicit operator bool() const { return fnWork || fnStart; }
};

// A handler that may leave the reply to later: it appends the whole reply to
// body and returns neither, or returns what is left (and appends nothing).
using DeferringHandler =
    std::function<CDeferred(const CRequestInfo& request, const evkeyvalq& query, evbuffer* body)>;

struct CRoute {
  std::string strPath;  // matched whole, without regard to ASCII letter case
  RouteHandler fnHandler;
  DeferringHandler fnDeferring;  // used instead of fnHandler when set
};

// The server's limits against a flood of local connections (CConnectionLimit).
struct CConnectionLimits {
  // At most this many connections open at once; beyond it the server stops
  // accepting until one closes. The owner keeps it under the descriptor limit.
  size_t nMaxConnections = 1000;
  // Every connection is closed this long after its accept unless its whole
  // request (line, headers, body) has arrived by then; a request that has
  // arrived waits for its reply however long its command takes.
  std::chrono::milliseconds deadline{15000};
  // Receives a warning when the cap is reached or an accept fails; runs on
  // the server thread and must not block. May be empty.
  std::function<void(const std::string& strText)> fnWarn;
};

class CServerLoop;  // what the server thread shares with its CWebServer
class CRequestGuard;

class CWebServer {
 public:
  // Stores the listening addresses (one, or a list separated by commas or
  // blanks, see ListenHosts: each is bound to the one port) and the port; no
  // thread yet. The port is bound
  // as its low 16 bits (0: any free port, see GetBoundPort). The route table
  // holds "/cer", whose handler runs the rows of commands (kept by the route,
  // so they live as long as the server thread) and reads the channel keys
  // from clock; clock must outlive the server thread. guard decides which
  // "/cer" requests may run their command (the others get the answer "origin
  // not allowed"); null stands for the default origins and the hosts of
  // host, with no warnings.
  CWebServer(const std::string& host, int port, CCommandTable commands, const IClock& clock = SystemClock(),
             std::shared_ptr<CRequestGuard> guard = nullptr);
  // Releases the object only: it neither stops nor waits for the thread (call Stop first).
  virtual ~CWebServer();

  CWebServer(const CWebServer&) = delete;
  CWebServer& operator=(const CWebServer&) = delete;

  // Starts the server thread and returns once it has bound its listeners or
  // failed to (then the thread ends at once and IsRunning turns false). It
  // fails when any address is held by another program or cannot be bound;
  // an address that this machine lacks is left out, unless it is the only
  // one (StartWarning).
  // False when it is already running or no thread could be made.
  bool Start();
  // True while the server thread is alive (it ends at once when the listener cannot be set up).
  bool IsRunning() const;
  // Break request, wake-up request to the server's own port, a wait of at most
  // the stop wait (5 s unless SetStopWait says otherwise), then a forced end.
  // Always true.
  bool Stop();

  // How long Stop waits for the server thread before it abandons it.
  void SetStopWait(std::chrono::milliseconds wait) { m_stopWait = wait; }

  // The limits of the connections; they take effect at the next Start.
  void SetConnectionLimits(CConnectionLimits limits) { m_limits = std::move(limits); }

  // fnOnEnded runs on the server thread as its last act, once IsRunning has
  // turned false: after a stop, and also when the listener could not be set
  // up. It takes effect at the next Start; it must not block, and it may run
  // after this object is gone (an abandoned thread ends later), so it must
  // hold what it touches.
  void SetOnEnded(std::function<void()> fnOnEnded) { m_fnOnEnded = std::move(fnOnEnded); }

  // The port the listener of the last Start is bound to (the real one when
  // port 0 was given); 0 before Start and when the listener could not be set up.
  int GetBoundPort() const;

  // Why the listener of the last Start could not be set up, as
  // "<host>:<port>: <the system's reason>" ("127.0.0.1:9123: Address already
  // in use"); empty when it was set up, and before Start.
  std::string StartError() const;

  // The addresses of the host list that the last Start left out because this
  // machine has no such address (no IPv6, say), with the system's reason;
  // empty when it bound every one.
  std::string StartWarning() const;

  // fnLog receives one line per "/cer" request from the next Start on: the
  // time, the page's origin, the command, the serial number, the outcome and
  // the time taken, never a PIN or a text. Empty: no lines.
  void SetRequestLog(RequestLogFn fnLog) { *m_pRequestLog = std::move(fnLog); }

  // Adds a route to the table; it takes effect at the next Start.
  void AddRoute(const std::string& path, RouteHandler handler);

 private:
  friend class CServerLoop;

  // The server thread's whole life: listener set-up, the loop, clean-up.
  static void ThreadProc(std::shared_ptr<CServerLoop> loop);
  // libevent's callback for every request; arg is the thread's CServerLoop.
  static void OnRequest(evhttp_request* req, void* arg);
  // Parses the parameters, runs the route of path and sends the reply.
  static void HandleRequest(CServerLoop& loop, evhttp_request* req, const char* path, const std::string& uri,
                            const std::string* postQuery);

  std::string m_strHost;
  int m_nPort;
  std::vector<CRoute> m_vecRoutes;
  std::chrono::milliseconds m_stopWait{5000};
  std::function<void()> m_fnOnEnded;
  // Shared with the "/cer" route, which is made before SetRequestLog is called.
  std::shared_ptr<RequestLogFn> m_pRequestLog = std::make_shared<RequestLogFn>();
  CConnectionLimits m_limits;
  std::thread m_hThread;
  std::shared_ptr<CServerLoop> m_pLoop;  // of the last Start; the thread holds it too
};

}  // namespace qal
