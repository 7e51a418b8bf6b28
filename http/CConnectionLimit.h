// Limits that hold the web server against a local flood of connections:
// a cap on the connections open at once, and a total deadline for each
// connection that a slow sender cannot extend.
//
// Cap: a connection accepted while nMax are open takes the place of the
// oldest one that has not yet sent a whole request, which is closed; so idle
// connections, however many, never keep a real request out. Only when every
// open connection has sent its request (and waits for its reply) are the
// listeners disabled, so the server stops accepting (new connections wait in
// the kernel's queue) and neither spins nor logs; the first connection to
// close enables them again. An accept that fails for want of descriptors also
// disables them, and they are tried again when a connection closes or after a
// second.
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
#include <unordered_map>
#include <vector>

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
  // listeners (the listeners of http's bound sockets). False when an event
  // could not be made; nothing is limited then.
  [[nodiscard]] bool Attach(evhttp* http, const std::vector<evconnlistener*>& listeners);

  // Called when conn has brought a whole request: it is no longer closed to
  // make room for a new connection.
  void RequestReceived(evhttp_connection* conn);

  // The reply of conn's request is left to a command that runs off the
  // server thread: its deadline no longer applies (the reply may take as
  // long as the command).
  void Received(evhttp_connection* conn);

  // Lets go of the listeners before evhttp_free, which frees the listeners
  // first and then closes the connections (each close would otherwise
  // switch a freed listener back on).
  void ReleaseListener();

 private:
  struct CConnection {
    CConnectionLimit* pOwner = nullptr;
    bufferevent* pBev = nullptr;          // held (a reference of ours) until attached
    evhttp_connection* pConn = nullptr;   // known once attached
    event* pDeadline = nullptr;
    bool bRequestReceived = false;        // a whole request has come: not to be evicted
    std::list<CConnection>::iterator it;  // its own place in m_listConnections (oldest first)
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
  // Closes the oldest attached connection that has not brought a whole
  // request; false when there is none.
  bool EvictOldestIdle();
  void EnableListeners(bool bEnable);
  void UpdateListener();
  void Warn(const std::string& text);

  event_base* m_pBase;
  const size_t m_nMax;
  const std::chrono::milliseconds m_deadline;
  const std::function<void(const std::string&)> m_fnWarn;
  std::vector<evconnlistener*> m_vecListeners;
  event* m_pAttach = nullptr;      // activated when connections wait to be attached
  event* m_pRetry = nullptr;       // the retry after a failed accept
  bool m_bAcceptFailed = false;    // the listener is off after a failed accept
  bool m_bListening = true;
  size_t m_nOpen = 0;
  std::list<CConnection> m_listConnections;
  std::list<CConnection*> m_listPending;  // accepted, not attached yet
  std::unordered_map<evhttp_connection*, CConnection*> m_mapAttached;
};

}  // namespace qal
