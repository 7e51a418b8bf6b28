#include "http/CWebServer.h"

#include <event2/bufferevent.h>
#include <event2/thread.h>
#include <event2/bufferevent.h>
#include <event2/util.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>  // evutil_socket_error_to_string is strerror on POSIX
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/CThreadPool.h"
#include "base/TextCompare.h"
#include "common/SecretText.h"
#include "common/CChannelKeyCache.h"
#include "http/CConnectionLimit.h"
#include "http/CHostList.h"
#include "http/CRequestGuard.h"
#include "http/CerHandler.h"
#include "http/EventHandles.h"
#include "http/EventLoopThreads.h"
#include "http/RequestLogLine.h"
#include "platform/ListenSocket.h"
#include "platform/PortHolder.h"
#include "platform/WipeMemory.h"
#include "platform/Socket.h"
#include "protocol/Dispatcher.h"

namespace qal {
namespace {

constexpr int kRequestTimeoutSeconds = 15;
// Far beyond any command, so only abuse is refused. libevent counts the
// request line into the header limit, so the URI of a GET command may be as
// long as the body of a POST one.
constexpr ev_ssize_t kMaxBodySize = 1 << 20;
constexpr ev_ssize_t kMaxHeadersSize = 1 << 20;
constexpr int kWakeUpTimeoutMs = 1000;
// How long a stop waits for deferred commands that are still finishing. Those
// waiting on a worker have their answer once the workers are ended; only a
// library that hangs in this process (isolate = no) holds a command longer.
constexpr std::chrono::milliseconds kDeferredEndWait{1000};

}  // namespace

// Shared by the server thread and its CWebServer, so that an abandoned thread
// never touches a destroyed server. The event base lives as long as this
// object, so a break request can never reach a freed base.
class CServerLoop : public std::enable_shared_from_this<CServerLoop> {
 public:
  CServerLoop(std::string host, uint16_t port, std::vector<CRoute> routes, std::function<void()> fnOnEnded,
              CConnectionLimits limits)
      : m_strHost(std::move(host)),
        m_nPort(port),
        m_vecRoutes(std::move(routes)),
        m_fnOnEnded(std::move(fnOnEnded)),
        m_limits(std::move(limits)) {}

  // Sets up the listener, runs the loop until a break request, frees the
  // evhttp object (closing the listener and every open connection).
  void RunLoop();

  void WaitForSetUp() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_bSetUp; });
  }
  [[nodiscard]] bool WaitForEnd(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, wait, [this] { return !m_bRunning.load(); });
  }
  bool IsRunning() const { return m_bRunning.load(); }
  CEndpoint Endpoint() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endpoint;
  }
  std::string SetUpError() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strSetUpError;
  }
  std::string SetUpWarning() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strSetUpWarning;
  }
  // Called on the server thread when req has come whole.
  void RequestReceived(evhttp_request* req) {
    if (m_pLimit != nullptr) m_pLimit->RequestReceived(evhttp_request_get_connection(req));
  }
  void RequestBreak();
  // Called on the server thread after each request.
  void BreakIfStopRequested() {
    if (m_bStopRequested.load()) event_base_loopbreak(m_pBase.get());
  }
  const std::vector<CRoute>& Routes() const { return m_vecRoutes; }

  // Runs work on a thread of its own and sends its reply from the server
  // thread when it is done. The connection's reading rests meanwhile (libevent
  // before 2.2 mishandles data that arrives while a reply is pending) and its
  // deadline is off: the request has arrived.
  void Defer(evhttp_request* req, CDeferred deferred);
  // After the loop: waits a little for the deferred commands still finishing,
  // so that their threads are joined when the loop goes (see CThreadPool).
  void WaitForDeferred() { (void)m_pool.WaitForTasks(kDeferredEndWait); }
  // The thread's last acts: IsRunning turns false, then the owner's end notice runs.
  void MarkEnded();
  void NotifyEnded() {
    if (m_fnOnEnded) m_fnOnEnded();
  }

 private:
  struct CDoneReply {
    evhttp_request* req;
    std::string strBody;
  };
  static void OnDone(evutil_socket_t fd, short what, void* arg);
  // Starts work that does not block, with the reply handed to Finish.
  void StartDeferred(evhttp_request* req, DeferredStart fnStart, std::function<bool()> fnPageWaiting);
  // Hands a finished reply to the server thread; dropped once the loop has ended.
  void Finish(evhttp_request* req, std::string strBody);
  // True while the page of the deferred request on fd has not closed its connection.
  bool PageWaiting(intptr_t fd);
  // Makes the event that wakes the server thread for finished replies.
  void OpenReplies(event_base* base);
  // After the loop: finished replies are dropped from now on (evhttp_free frees their requests).
  void CloseReplies();

  EvhttpPtr SetUpListener(std::unique_ptr<CConnectionLimit>& limit);
  // Binds every address of the host list to one port (the one the first
  // address got, when port 0 was asked for). Fills endpoint (of the first
  // address bound), listeners and strWarning (the addresses left out);
  // returns why it failed, empty on success.
  std::string BindAll(evhttp* http, CEndpoint& endpoint, std::vector<evconnlistener*>& listeners,
                      std::string& strWarning);
  std::string BindAllOnce(evhttp* http, CEndpoint& endpoint, std::vector<evhttp_bound_socket*>& sockets,
                          std::string& strWarning, bool& bRetry);
  void ReportSetUp(event_base* base, const CEndpoint& endpoint, std::string strError = std::string(),
                   std::string strWarning = std::string());

  const std::string m_strHost;
  const uint16_t m_nPort;
  const std::vector<CRoute> m_vecRoutes;
  const std::function<void()> m_fnOnEnded;
  const CConnectionLimits m_limits;
  std::atomic<bool> m_bRunning{true};
  std::atomic<bool> m_bStopRequested{false};

  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bSetUp = false;  // the listener is bound, or could not be
  EventBasePtr m_pBase;   // set once, with m_bSetUp
  CEndpoint m_endpoint;   // port 0 when there is no listener
  std::string m_strSetUpError;  // why there is no listener; empty when there is one
  std::string m_strSetUpWarning;  // the addresses left out, for want of them on this machine
  CConnectionLimit* m_pLimit = nullptr;  // the server thread's own, while its loop runs
  CThreadPool m_pool{64};                // runs the deferred commands
  std::mutex m_mutexReplies;
  event* m_pDone = nullptr;          // guarded by m_mutexReplies; null once closed
  std::list<CDoneReply> m_listDone;  // guarded by m_mutexReplies
};

namespace {

// The body of a POST as the query of the URI "/", so one parser serves both
// methods. Like a C string, the text ends at a zero byte in the body.
std::string PostQueryText(evhttp_request* req) {
  evbuffer* input = evhttp_request_get_input_buffer(req);
  std::string text = "/?";
  size_t n = evbuffer_get_length(input);
  text.resize(2 + n);
  evbuffer_copyout(input, text.data() + 2, n);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  return text;
}

// libevent's own copies of a request (its buffers, the request line, the
// headers, the parsed URI and query) are freed through these, which clear
// every block first: a request's text deciphers with the clock's key to the
// command and its PIN. Each block carries its size in front of it.
constexpr size_t kBlockHeader = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t) : sizeof(size_t);

void* WipingMalloc(size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kBlockHeader));
  if (p == nullptr) return nullptr;
  std::memcpy(p, &n, sizeof n);
  return p + kBlockHeader;
}

void WipingFree(void* pBlock) {
  if (pBlock == nullptr) return;
  unsigned char* p = static_cast<unsigned char*>(pBlock) - kBlockHeader;
  size_t n = 0;
  std::memcpy(&n, p, sizeof n);
  WipeMemory(p, n + kBlockHeader);
  std::free(p);
}

void* WipingRealloc(void* pBlock, size_t n) {
  if (pBlock == nullptr) return WipingMalloc(n);
  void* pNew = WipingMalloc(n);
  if (pNew == nullptr) return nullptr;
  size_t nOld = 0;
  std::memcpy(&nOld, static_cast<unsigned char*>(pBlock) - kBlockHeader, sizeof nOld);
  std::memcpy(pNew, pBlock, nOld < n ? nOld : n);
  WipingFree(pBlock);
  return pNew;
}

// Before main, so before libevent allocates anything: a block must be freed
// by the functions that allocated it.
const bool g_bWipingAllocator = [] {
  event_set_mem_functions(&WipingMalloc, &WipingRealloc, &WipingFree);
  return true;
}();

// Fills query from the part after "?" of source; left empty when source or
// its query does not parse.
void ParseQuery(const std::string& source, CQueryList& query) {
  EvhttpUriPtr uri(evhttp_uri_parse(source.c_str()));
  if (!uri) return;
  const char* text = evhttp_uri_get_query(uri.get());
  if (text == nullptr || *text == '\0') return;
  (void)evhttp_parse_query_str(text, query.Get());  // clears the list when it fails
}

// The request's Origin header when it has one, else the origin part of its
// Referer, and its Host header.
CRequestInfo ReadRequestInfo(evhttp_request* req) {
  CRequestInfo info;
  evkeyvalq* headers = evhttp_request_get_input_headers(req);
  if (const char* origin = evhttp_find_header(headers, "Origin")) {
    info.optOrigin = origin;
  } else if (const char* referer = evhttp_find_header(headers, "Referer")) {
    info.optOrigin = OriginOfUrl(referer);
  }
  if (const char* host = evhttp_find_header(headers, "Host")) info.optHost = host;
  if (evhttp_connection* conn = evhttp_request_get_connection(req)) {
    if (bufferevent* bev = evhttp_connection_get_bufferevent(conn)) info.nSocket = bufferevent_getfd(bev);
  }
  return info;
}

// Writes the console's line for one "/cer" request; a failure to write it
// never touches the reply.
void LogRequest(const RequestLogFn& fnLog, const IClock& clock, const CRequestInfo& request,
                const CRequestSummary& summary, std::chrono::steady_clock::time_point start) {
  try {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    fnLog(FormatRequestLine(clock.Now(), request, summary, elapsed.count()));
  } catch (...) {
    // Only exhausted memory gets here; the line is dropped.
  }
}

// "<host>:<port>: <the system's reason>", for an address that could not be
// bound; when another program holds the port there, who it is, as far as the
// system tells.
std::string ListenError(const std::string& strHost, int nPort, int nSocketError) {
  const std::string strAddress = HostPortText(strHost, nPort);
  // libevent reads the socket error of this platform (errno, or the Winsock error) and words it.
  if (nSocketError == 0) return strAddress + ": the listener could not be set up";
  std::string strText = strAddress + ": " + evutil_socket_error_to_string(nSocketError);
  if (IsAddressInUseError(nSocketError)) {
    const std::string strHolder = DescribePortHolder(strHost, nPort);
    if (!strHolder.empty()) strText += " (" + strHolder + ")";
  }
  return strText;
}

void AddReplyHeaders(evhttp_request* req) {
  evkeyvalq* headers = evhttp_request_get_output_headers(req);
  evhttp_add_header(headers, "Content-Type", "text/html; charset=UTF-8");
  evhttp_add_header(headers, "Server", "qalserver");
  evhttp_add_header(headers, "Connection", "close");
  // A reply, and the request URL it answers (a deciphered PIN is in it),
  // must not land in the browser's disk cache.
  evhttp_add_header(headers, "Cache-Control", "no-store");
}

// Binds evhttp's listener to strHost:nPort in place of
// evhttp_bind_socket_with_handle: the socket is the platform's
// (platform/ListenSocket.h: held exclusively on Windows), and evhttp takes it
// over and closes it with the listener. Null with the socket error on failure.
evhttp_bound_socket* BindListener(evhttp* http, const std::string& strHost, int nPort, int& nSocketError) {
  const intptr_t fd = OpenListenSocket(strHost, nPort, nSocketError);
  if (fd == kNoSocket) return nullptr;
  evhttp_bound_socket* socket = evhttp_accept_socket_with_handle(http, static_cast<evutil_socket_t>(fd));
  if (socket == nullptr) {
    nSocketError = EVUTIL_SOCKET_ERROR();
    CloseListenSocket(fd);
  }
  return socket;
}

}  // namespace

void CServerLoop::RunLoop() {
  std::unique_ptr<CConnectionLimit> limit;  // outlives http: evhttp_free reports the connections it closes
  EvhttpPtr http = SetUpListener(limit);
  m_pLimit = limit.get();
  if (http && !m_bStopRequested.load()) event_base_dispatch(m_pBase.get());
  CloseReplies();
  if (limit) limit->ReleaseListener();
  http.reset();
  m_pLimit = nullptr;
}

void CServerLoop::OpenReplies(event_base* base) {
  std::lock_guard<std::mutex> lock(m_mutexReplies);
  m_pDone = event_new(base, -1, 0, &CServerLoop::OnDone, this);
}

void CServerLoop::CloseReplies() {
  std::lock_guard<std::mutex> lock(m_mutexReplies);
  if (m_pDone != nullptr) event_free(m_pDone);
  m_pDone = nullptr;
  m_listDone.clear();
}

void CServerLoop::Defer(evhttp_request* req, CDeferred deferred) {
  evhttp_connection* conn = evhttp_request_get_connection(req);
  bufferevent* bev = conn != nullptr ? evhttp_connection_get_bufferevent(conn) : nullptr;
  const intptr_t fd = bev != nullptr ? static_cast<intptr_t>(bufferevent_getfd(bev)) : -1;
  if (bev != nullptr) bufferevent_disable(bev, EV_READ);
  if (m_pLimit != nullptr && conn != nullptr) m_pLimit->Received(conn);
  std::shared_ptr<CServerLoop> self = shared_from_this();
  auto fnPageWaiting = [self, fd] { return self->PageWaiting(fd); };
  if (deferred.fnStart) {
    StartDeferred(req, std::move(deferred.fnStart), std::move(fnPageWaiting));
    return;
  }
  // Pool threads come from this thread, so they too have the broken-pipe signal blocked.
  auto run = [self, req, fnPageWaiting, work = std::move(deferred.fnWork)]() mutable {
    std::string strBody = work(fnPageWaiting);
    // What the command held (the deciphered request, its PIN) is wiped as it
    // goes: let it go before the reply leaves, so none of it outlives the answer.
    work = nullptr;
    self->Finish(req, std::move(strBody));
  };
  try {
    if (m_pool.Run(run)) return;
  } catch (...) {
    // Only exhausted memory gets here.
  }
  run();  // no thread to be had: the command runs here, and the others wait for it
}

void CServerLoop::StartDeferred(evhttp_request* req, DeferredStart fnStart, std::function<bool()> fnPageWaiting) {
  // The reply is sent once, even when starting throws after the work has
  // answered (only exhausted memory makes it throw): then with an empty body.
  auto pSent = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CServerLoop> self = shared_from_this();
  auto fnReply = [self, req, pSent](std::string strBody) {
    if (!pSent->exchange(true)) self->Finish(req, std::move(strBody));
  };
  try {
    fnStart(fnPageWaiting, fnReply);
  } catch (...) {
    fnReply(std::string());
  }
}

bool CServerLoop::PageWaiting(intptr_t fd) {
  // The connection, and so its descriptor, lives until its reply is sent or
  // the loop ends (reading rests, its deadline is off); the loop ends only
  // after CloseReplies, under this lock.
  std::lock_guard<std::mutex> lock(m_mutexReplies);
  if (m_pDone == nullptr || fd < 0) return false;
  return !PeerHasClosed(fd);
}

void CServerLoop::Finish(evhttp_request* req, std::string strBody) {
  std::lock_guard<std::mutex> lock(m_mutexReplies);
  if (m_pDone == nullptr) return;
  m_listDone.push_back({req, std::move(strBody)});
  event_active(m_pDone, EV_READ, 0);
}

void CServerLoop::OnDone(evutil_socket_t, short, void* arg) {
  auto* loop = static_cast<CServerLoop*>(arg);
  std::list<CDoneReply> listDone;
  {
    std::lock_guard<std::mutex> lock(loop->m_mutexReplies);
    listDone.swap(loop->m_listDone);
  }
  for (CDoneReply& done : listDone) {
    EvbufferPtr body(evbuffer_new());
    if (body) evbuffer_add(body.get(), done.strBody.data(), done.strBody.size());
    if (evhttp_connection* conn = evhttp_request_get_connection(done.req)) {
      if (bufferevent* bev = evhttp_connection_get_bufferevent(conn)) bufferevent_enable(bev, EV_READ | EV_WRITE);
    }
    AddReplyHeaders(done.req);
    evhttp_send_reply(done.req, 200, "OK", body.get());
  }
  loop->BreakIfStopRequested();
}

EvhttpPtr CServerLoop::SetUpListener(std::unique_ptr<CConnectionLimit>& limit) {
  EventBasePtr base(event_base_new());
  if (!base) {
    ReportSetUp(nullptr, CEndpoint(), ListenError(ListenHosts(m_strHost).front(), m_nPort, 0));
    return nullptr;
  }
  evthread_make_base_notifiable(base.get());
  OpenReplies(base.get());
  EvhttpPtr http(evhttp_new(base.get()));
  CEndpoint endpoint;
  std::string strError, strWarning;
  if (http) {
    evhttp_set_timeout(http.get(), kRequestTimeoutSeconds);
    evhttp_set_max_body_size(http.get(), kMaxBodySize);
    evhttp_set_max_headers_size(http.get(), kMaxHeadersSize);
    evhttp_set_gencb(http.get(), &CWebServer::OnRequest, this);
    std::vector<evconnlistener*> listeners;
    strError = BindAll(http.get(), endpoint, listeners, strWarning);
    if (strError.empty()) {
      limit = std::make_unique<CConnectionLimit>(base.get(), m_limits.nMaxConnections, m_limits.deadline,
                                                 m_limits.fnWarn);
      if (!limit->Attach(http.get(), listeners)) strError = ListenError(endpoint.strHost, endpoint.nPort, 0);
    }
    if (!strError.empty()) {
      http.reset();
      endpoint = CEndpoint();
    }
  } else {
    strError = ListenError(ListenHosts(m_strHost).front(), m_nPort, 0);
  }
  m_pLimit = limit.get();
  ReportSetUp(base.release(), endpoint, std::move(strError), std::move(strWarning));
  return http;
}

std::string CServerLoop::BindAll(evhttp* http, CEndpoint& endpoint, std::vector<evconnlistener*>& listeners,
                                 std::string& strWarning) {
  // With port 0 the later addresses take the port the first one got, which
  // another program may hold there: then all of them try another port.
  constexpr int kTriesForAnyPort = 8;
  std::string strError;
  for (int nTry = 0; nTry < kTriesForAnyPort; ++nTry) {
    std::vector<evhttp_bound_socket*> sockets;
    bool bRetry = false;
    strWarning.clear();
    strError = BindAllOnce(http, endpoint, sockets, strWarning, bRetry);
    if (strError.empty()) {
      for (evhttp_bound_socket* socket : sockets) listeners.push_back(evhttp_bound_socket_get_listener(socket));
      return strError;
    }
    for (evhttp_bound_socket* socket : sockets) evhttp_del_accept_socket(http, socket);
    if (!bRetry) break;
  }
  return strError;
}

std::string CServerLoop::BindAllOnce(evhttp* http, CEndpoint& endpoint, std::vector<evhttp_bound_socket*>& sockets,
                                     std::string& strWarning, bool& bRetry) {
  uint16_t nPort = m_nPort;
  std::string strUnavailable;  // the first address that this machine lacks, with the reason
  for (const std::string& host : ListenHosts(m_strHost)) {
    int nError = 0;
    evhttp_bound_socket* socket = BindListener(http, host, nPort, nError);
    if (socket == nullptr) {
      if (IsAddressUnavailableError(nError)) {
        const std::string strWhy = ListenError(host, nPort, nError);
        if (strUnavailable.empty()) strUnavailable = strWhy;
        strWarning += (strWarning.empty() ? "" : "; ") + strWhy;
        continue;
      }
      bRetry = m_nPort == 0 && !sockets.empty() && IsAddressInUseError(nError);
      return ListenError(host, nPort, nError);
    }
    sockets.push_back(socket);
    if (sockets.size() == 1) {
      if (!ReadBoundEndpoint(evhttp_bound_socket_get_fd(socket), endpoint)) return ListenError(host, nPort, 0);
      nPort = static_cast<uint16_t>(endpoint.nPort);
    }
  }
  if (sockets.empty()) return strUnavailable.empty() ? ListenError(ListenHosts(m_strHost).front(), m_nPort, 0) : strUnavailable;
  if (!strWarning.empty()) {
    strWarning += "; this machine lacks that address, so the service listens without it, on " +
                  HostPortText(endpoint.strHost, endpoint.nPort) + (sockets.size() > 1 ? " and the others" : "");
  }
  return std::string();
}

void CServerLoop::ReportSetUp(event_base* base, const CEndpoint& endpoint, std::string strError,
                              std::string strWarning) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pBase.reset(base);
  m_endpoint = endpoint;
  m_strSetUpError = std::move(strError);
  m_strSetUpWarning = std::move(strWarning);
  m_bSetUp = true;
  m_cv.notify_all();
}

void CServerLoop::MarkEnded() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bSetUp = true;
  m_bRunning.store(false);
  m_cv.notify_all();
}

void CServerLoop::RequestBreak() {
  m_bStopRequested.store(true);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pBase) event_base_loopbreak(m_pBase.get());
}

void CWebServer::ThreadProc(std::shared_ptr<CServerLoop> loop) {
  try {
    BlockBrokenPipeSignal();
    loop->RunLoop();
  } catch (...) {
    // Nothing below throws but memory exhaustion; the thread ends like on a listener failure.
  }
  loop->MarkEnded();
  try {
    loop->NotifyEnded();
  } catch (...) {
    // The notice must not throw; if it does, the thread still ends quietly.
  }
}

void CWebServer::OnRequest(evhttp_request* req, void* arg) {
  auto* loop = static_cast<CServerLoop*>(arg);
  try {
    const char* szUri = evhttp_request_get_uri(req);
    loop->RequestReceived(req);
    const CSecretText uriText(szUri != nullptr ? szUri : "");
    const std::string& uri = uriText.Get();
    CSecretText postQuery;
    const bool bPost = evhttp_request_get_command(req) == EVHTTP_REQ_POST;
    if (bPost) postQuery.Get() = PostQueryText(req);

    EvhttpUriPtr parsed(szUri != nullptr ? evhttp_uri_parse(uri.c_str()) : nullptr);
    const char* path = parsed ? evhttp_uri_get_path(parsed.get()) : nullptr;
    // No reply at all: libevent keeps the connection until its time-out, or
    // until the server stops, and then frees the request itself.
    if (path != nullptr) HandleRequest(*loop, req, path, uri, bPost ? &postQuery.Get() : nullptr);
  } catch (...) {
    // No exception may unwind into libevent; the request then gets no reply.
  }
  // A loop entered just after a break request has forgotten it (libevent
  // clears the flag on entry); the wake-up request that follows every break
  // request brings it back here.
  loop->BreakIfStopRequested();
}

void CWebServer::HandleRequest(CServerLoop& loop, evhttp_request* req, const char* path, const std::string& uri,
                               const std::string* postQuery) {
  EvbufferPtr body(evbuffer_new());
  CQueryList query;
  ParseQuery(postQuery ? *postQuery : uri, query);
  for (const CRoute& route : loop.Routes()) {
    if (!EqualsIgnoreCase(path, route.strPath)) continue;
    if (body && route.fnDeferring) {
      CDeferred deferred = route.fnDeferring(ReadRequestInfo(req), *query.Get(), body.get());
      if (deferred) {
        loop.Defer(req, std::move(deferred));
        return;
      }
    } else if (body) {
      route.fnHandler(ReadRequestInfo(req), *query.Get(), body.get());
    }
    break;
  }
  AddReplyHeaders(req);
  evhttp_send_reply(req, 200, "OK", body.get());
}

CWebServer::CWebServer(const std::string& host, int port, CCommandTable commands, const IClock& clock,
                       std::shared_ptr<CRequestGuard> guard)
    : m_strHost(host), m_nPort(port) {
  if (!guard) guard = std::make_shared<CRequestGuard>(COriginList::Default(), CHostList(host));
  const IClock* pClock = &clock;
  auto pCommands = std::make_shared<const CCommandTable>(std::move(commands));
  auto pLog = m_pRequestLog;
  // The server's ready channel keys, kept with the route: a thread abandoned
  // at a stop, or a command still running, may finish a request after the
  // server object has gone.
  auto pKeys = std::make_shared<CChannelKeyCache>();
  AddFixedReplies(*pKeys);
  CRoute cer;
  cer.strPath = "/cer";
  cer.fnDeferring = [pCommands, pClock, guard, pLog, pKeys](const CRequestInfo& request, const evkeyvalq& query,
                                                            evbuffer* body) -> CDeferred {
    const auto start = std::chrono::steady_clock::now();
    EAdmission admission = EAdmission::kOriginRefused;
    try {
      admission = guard->Check(request);
    } catch (...) {
      // Only exhausted memory gets here; the request is refused.
    }
    CRequestSummary summary;
    CCerWork work;
    if (admission != EAdmission::kAdmitted) {
      HandleRefusedCer(query, body, *pClock, &summary, pKeys.get(),
                       admission == EAdmission::kUserRefused ? kUserNotAllowed : kOriginNotAllowed);
    } else {
      work = PrepareCer(query, body, *pCommands, *pClock, &summary, pKeys.get());
    }
    if (!work) {
      if (*pLog) LogRequest(*pLog, *pClock, request, summary, start);
      return CDeferred();
    }
    // The commands and keys are held until the work is done: the server may go first.
    auto pSummary = std::make_shared<CRequestSummary>(std::move(summary));
    auto logged = [pSummary, request, start, pClock, pLog, pKeys, pCommands](std::string line) {
      if (*pLog) LogRequest(*pLog, *pClock, request, *pSummary, start);
      return line;
    };
    CDeferred deferred;
    if (work.fnStart) {
      deferred.fnStart = [fnStart = std::move(work.fnStart), pSummary, logged](
                             const std::function<bool()>& fnPageWaiting, std::function<void(std::string)> fnReply) {
        fnStart(fnPageWaiting, pSummary.get(),
                [logged, fnReply](std::string line) { fnReply(logged(std::move(line))); });
      };
    } else {
      deferred.fnWork = [fnRun = std::move(work.fnRun), pSummary, logged](
                            const std::function<bool()>& fnPageWaiting) -> std::string {
        return logged(fnRun(fnPageWaiting, pSummary.get()));
      };
    }
    return deferred;
  };
  m_vecRoutes.push_back(std::move(cer));
}

CWebServer::~CWebServer() {
  if (!m_hThread.joinable()) return;
  if (IsRunning()) {
    m_hThread.detach();  // still serving: it keeps its own state alive
  } else {
    m_hThread.join();
    if (m_pLoop) m_pLoop->WaitForDeferred();
  }
}

bool CWebServer::Start() {
  if (IsRunning()) return false;
  if (m_hThread.joinable()) m_hThread.join();  // the last thread has ended by itself
  // The break request comes from another thread, so libevent's thread
  // support goes on before the first base is made.
  UseEventLoopThreads();
  (void)StartSocketLibrary();  // on failure the listener cannot be set up, as for a taken port
  auto loop =
      std::make_shared<CServerLoop>(m_strHost, static_cast<uint16_t>(m_nPort), m_vecRoutes, m_fnOnEnded, m_limits);
  m_pLoop = loop;  // before the thread, whose end notice may already ask IsRunning
  try {
    m_hThread = std::thread(&CWebServer::ThreadProc, loop);
  } catch (const std::system_error&) {
    m_pLoop.reset();
    return false;
  }
  loop->WaitForSetUp();
  return true;
}

bool CWebServer::IsRunning() const { return m_pLoop && m_pLoop->IsRunning(); }

bool CWebServer::Stop() {
  std::shared_ptr<CServerLoop> loop = m_pLoop;
  if (!loop) return true;
  loop->RequestBreak();
  const CEndpoint endpoint = loop->Endpoint();
  if (endpoint.nPort != 0) SendWakeUpRequest(endpoint, kWakeUpTimeoutMs);
  if (loop->WaitForEnd(m_stopWait)) {
    if (m_hThread.joinable()) m_hThread.join();
    loop->WaitForDeferred();
    return true;
  }
  // Forced end. Linux has no safe way to end a thread from outside (a
  // cancelled thread could die holding libevent's or a vendor library's
  // locks), so the thread is abandoned instead: it still owns its loop state
  // and frees it itself once its current handler returns and the loop sees
  // the break request. Until then its listener stays bound and IsRunning
  // stays true; a handler that never returns keeps them until the process
  // ends, which follows soon after a stop.
  if (m_hThread.joinable()) m_hThread.detach();
  return true;
}

int CWebServer::GetBoundPort() const { return m_pLoop ? m_pLoop->Endpoint().nPort : 0; }

std::string CWebServer::StartError() const { return m_pLoop ? m_pLoop->SetUpError() : std::string(); }

std::string CWebServer::StartWarning() const { return m_pLoop ? m_pLoop->SetUpWarning() : std::string(); }

void CWebServer::AddRoute(const std::string& path, RouteHandler handler) {
  m_vecRoutes.push_back({path, std::move(handler), nullptr});
}

}  // namespace qal
