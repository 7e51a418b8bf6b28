// Limits that hold the web server against a local flood of connections:
// a cap on the connections open at once, and a total deadline for each
// connection that a slow sender cannot extend.
//
// Cap: once nMax connections are open the listener is disabled, so the
// server stops accepting (new connections wait in the kernel's queue) and
// neither spins nor logs; the first connection to close enables it again.
// An accept that fails for want of descriptors also disables it, and it is
// tried again when a connection closes or after a second.
//
// Deadline: every connection whose request has not arrived whole is closed
// at its deadline, counted from its accept. libevent's own time-out restarts
// with every byte read; this one does not. Once the request has arrived the
// deadline is off: the reply is sent however long its command takes.
//
// Everything runs on the server thread (the loop of base): construct it,
// attach it and destroy it there, and destroy it after the evhttp object it
// is attached to (evhttp_free still reports the connections it closes).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <string>

#include <event2/util.h>

struct bufferevent;
struct event;
struct event_base;
struct evconnlistener;
struct evhttp;
struct evhttp_connection;

namespace qal {

class CConnectionLimit {
 public:
  // fnWarn receives a warning when the cap is first reached or an accept
  // fails (the caller rate-limits it); it may be empty.
  CConnectionLimit(event_base* base, size_t nMax, std::chrono::milliseconds deadline,
                   std::function<void(const std::string&)> fnWarn = {});
  ~CConnectionLimit();
  CConnectionLimit(const CConnectionLimit&) = delete;
  CConnectionLimit& operator=(const CConnectionLimit&) = delete;

  // Takes over the creation of http's connections and the accept errors of
  // listener (the listener of http's bound socket). False when an event
  // could not be made; nothing is limited then.
  [[nodiscard]] bool Attach(evhttp* http, evconnlistener* listener);

  // The whole request of conn has arrived: its deadline no longer applies
  // (the reply may take as long as its command).
  void Received(evhttp_connection* conn);

  // Lets go of the listener before evhttp_free, which frees the listener
  // first and then closes the connections (each close would otherwise
  // switch a freed listener back on).
  void ReleaseListener();

 private:
  struct CConnection {
    CConnectionLimit* pOwner = nullptr;
    bufferevent* pBev = nullptr;          // held (a reference of ours) until attached
    evhttp_connection* pConn = nullptr;   // known once attached
    event* pDeadline = nullptr;
    std::list<CConnection>::iterator it;  // its own place in m_listConnections
  };

  // evhttp's hook for each accepted connection: makes its bufferevent.
  static bufferevent* OnNewConnection(event_base* base, void* arg);
  // Runs right after the accept: finds the connection evhttp made around
  // the bufferevent and watches its close.
  static void OnAttach(evutil_socket_t fd, short what, void* arg);
  static void OnClosed(evhttp_connection* conn, void* arg);
  static void OnDeadline(evutil_socket_t fd, short what, void* arg);
  static void OnAcceptError(evconnlistener* listener, void* arg);
  static void OnRetryAccept(evutil_socket_t fd, short what, void* arg);

  void AttachPending();
  void Forget(CConnection& connection);
  void UpdateListener();
  void Warn(const std::string& text);

  event_base* m_pBase;
  const size_t m_nMax;
  const std::chrono::milliseconds m_deadline;
  const std::function<void(const std::string&)> m_fnWarn;
  evconnlistener* m_pListener = nullptr;
  event* m_pAttach = nullptr;      // activated when connections wait to be attached
  event* m_pRetry = nullptr;       // the retry after a failed accept
  bool m_bAcceptFailed = false;    // the listener is off after a failed accept
  bool m_bListening = true;
  size_t m_nOpen = 0;
  std::list<CConnection> m_listConnections;
  std::list<CConnection*> m_listPending;  // accepted, not attached yet
};

}  // namespace qal
