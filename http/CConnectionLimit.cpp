#include "http/CConnectionLimit.h"

#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/listener.h>

#include <cstring>
#include <map>
#include <mutex>

namespace qal {
namespace {

constexpr timeval kRetryAccept = {1, 0};

// The listener's error callback gets the listener's own argument, which is
// evhttp's: the limit of each listener is found here instead.
std::mutex g_mutexListeners;
std::map<evconnlistener*, CConnectionLimit*> g_mapListeners;

CConnectionLimit* LimitOf(evconnlistener* listener) {
  std::lock_guard<std::mutex> lock(g_mutexListeners);
  auto it = g_mapListeners.find(listener);
  return it != g_mapListeners.end() ? it->second : nullptr;
}

timeval ToTimeval(std::chrono::milliseconds ms) {
  timeval tv;
  tv.tv_sec = static_cast<decltype(tv.tv_sec)>(ms.count() / 1000);
  tv.tv_usec = static_cast<decltype(tv.tv_usec)>((ms.count() % 1000) * 1000);
  return tv;
}

}  // namespace

CConnectionLimit::CConnectionLimit(event_base* base, size_t nMax, std::chrono::milliseconds deadline,
                                   std::function<void(const std::string&)> fnWarn)
    : m_pBase(base), m_nMax(nMax > 0 ? nMax : 1), m_deadline(deadline), m_fnWarn(std::move(fnWarn)) {}

CConnectionLimit::~CConnectionLimit() {
  for (CConnection& connection : m_listConnections) {
    if (connection.pDeadline != nullptr) event_free(connection.pDeadline);
    if (connection.pConn != nullptr) evhttp_connection_set_closecb(connection.pConn, nullptr, nullptr);
    if (connection.pBev != nullptr) bufferevent_decref(connection.pBev);
  }
  if (m_pAttach != nullptr) event_free(m_pAttach);
  if (m_pRetry != nullptr) event_free(m_pRetry);
  ReleaseListener();
}

void CConnectionLimit::ReleaseListener() {
  if (m_vecListeners.empty()) return;
  {
    std::lock_guard<std::mutex> lock(g_mutexListeners);
    for (evconnlistener* listener : m_vecListeners) {
      auto it = g_mapListeners.find(listener);
      if (it != g_mapListeners.end() && it->second == this) g_mapListeners.erase(it);
    }
  }
  m_vecListeners.clear();
  if (m_pRetry != nullptr) evtimer_del(m_pRetry);
}

bool CConnectionLimit::Attach(evhttp* http, const std::vector<evconnlistener*>& listeners) {
  m_pAttach = event_new(m_pBase, -1, 0, &CConnectionLimit::OnAttach, this);
  m_pRetry = evtimer_new(m_pBase, &CConnectionLimit::OnRetryAccept, this);
  if (m_pAttach == nullptr || m_pRetry == nullptr || listeners.empty()) return false;
  for (evconnlistener* listener : listeners) {
    if (listener == nullptr) return false;
  }
  m_vecListeners = listeners;
  {
    std::lock_guard<std::mutex> lock(g_mutexListeners);
    for (evconnlistener* listener : listeners) g_mapListeners[listener] = this;
  }
  for (evconnlistener* listener : listeners) evconnlistener_set_error_cb(listener, &CConnectionLimit::OnAcceptError);
  evhttp_set_bevcb(http, &CConnectionLimit::OnNewConnection, this);
  return true;
}

void CConnectionLimit::RequestReceived(evhttp_connection* conn) {
  auto it = m_mapAttached.find(conn);
  if (it == m_mapAttached.end()) return;
  it->second->bRequestReceived = true;
  UpdateListener();
}

bufferevent* CConnectionLimit::OnNewConnection(event_base* base, void* arg) {
  auto* self = static_cast<CConnectionLimit*>(arg);
  // The same kind of bufferevent evhttp makes itself (evhttp closes the
  // descriptor). Our reference keeps it alive until OnAttach has looked at
  // it, even if evhttp gives the connection up at once.
  bufferevent* bev = bufferevent_socket_new(base, -1, 0);
  if (bev == nullptr) return nullptr;  // evhttp tries to make one itself
  CConnection& connection = self->m_listConnections.emplace_back();
  connection.it = std::prev(self->m_listConnections.end());
  connection.pDeadline = evtimer_new(base, &CConnectionLimit::OnDeadline, &connection);
  if (connection.pDeadline == nullptr) {  // served, but neither counted nor timed
    self->m_listConnections.erase(connection.it);
    return bev;
  }
  connection.pOwner = self;
  connection.pBev = bev;
  bufferevent_incref(bev);
  const timeval tv = ToTimeval(self->m_deadline);
  evtimer_add(connection.pDeadline, &tv);
  self->m_listPending.push_back(&connection);
  event_active(self->m_pAttach, EV_READ, 0);
  ++self->m_nOpen;
  // The new connection takes the place of the oldest idle one.
  if (self->m_nOpen > self->m_nMax && self->EvictOldestIdle()) {
    self->Warn("the web server holds " + std::to_string(self->m_nMax) +
               " connections, its limit; it closes the oldest that has not sent a whole request for each new one");
  }
  self->UpdateListener();
  return bev;
}

void CConnectionLimit::OnAttach(evutil_socket_t, short, void* arg) { static_cast<CConnectionLimit*>(arg)->AttachPending(); }

void CConnectionLimit::AttachPending() {
  while (!m_listPending.empty()) {
    CConnection& connection = *m_listPending.front();
    m_listPending.pop_front();
    bufferevent_data_cb readcb = nullptr;
    void* cbarg = nullptr;
    bufferevent_getcb(connection.pBev, &readcb, nullptr, nullptr, &cbarg);
    bufferevent* bev = connection.pBev;
    connection.pBev = nullptr;
    if (readcb != nullptr && cbarg != nullptr) {
      // evhttp made its connection around the bufferevent and passes it to
      // the bufferevent's callbacks: that is the connection to watch.
      connection.pConn = static_cast<evhttp_connection*>(cbarg);
      evhttp_connection_set_closecb(connection.pConn, &CConnectionLimit::OnClosed, &connection);
      m_mapAttached[connection.pConn] = &connection;
      bufferevent_decref(bev);
    } else {
      bufferevent_decref(bev);  // evhttp has already given it up: gone
      Forget(connection);
    }
  }
}

void CConnectionLimit::OnClosed(evhttp_connection*, void* arg) {
  auto* connection = static_cast<CConnection*>(arg);
  connection->pOwner->Forget(*connection);
}

void CConnectionLimit::Received(evhttp_connection* conn) {
  auto it = m_mapAttached.find(conn);
  if (it != m_mapAttached.end() && it->second->pDeadline != nullptr) evtimer_del(it->second->pDeadline);
}

void CConnectionLimit::OnDeadline(evutil_socket_t, short, void* arg) {
  auto* connection = static_cast<CConnection*>(arg);
  if (connection->pConn == nullptr) return;  // not attached yet: cannot happen within one pass
  // Frees the connection with its request, as evhttp_free does; OnClosed
  // then forgets the record, so nothing of it is touched after this call.
  evhttp_connection_free(connection->pConn);
}

void CConnectionLimit::Forget(CConnection& connection) {
  if (connection.pDeadline != nullptr) event_free(connection.pDeadline);
  if (connection.pConn != nullptr) m_mapAttached.erase(connection.pConn);
  m_listConnections.erase(connection.it);
  --m_nOpen;
  if (m_bAcceptFailed) {  // a descriptor has come free: accept again now
    m_bAcceptFailed = false;
    evtimer_del(m_pRetry);
  }
  UpdateListener();
}

bool CConnectionLimit::EvictOldestIdle() {
  for (CConnection& connection : m_listConnections) {
    if (connection.pConn == nullptr || connection.bRequestReceived) continue;
    // As at the deadline: OnClosed forgets the record.
    evhttp_connection_free(connection.pConn);
    return true;
  }
  return false;
}

void CConnectionLimit::OnAcceptError(evconnlistener* listener, void*) {
  CConnectionLimit* self = LimitOf(listener);
  if (self == nullptr) return;
  // Out of descriptors, most likely: accepting again at once would fail
  // again at once, so the listeners rest until a connection closes or a
  // second has passed.
  self->EnableListeners(false);
  self->m_bAcceptFailed = true;
  evtimer_add(self->m_pRetry, &kRetryAccept);
  self->Warn("the web server could not accept a connection (" +
             std::string(evutil_socket_error_to_string(EVUTIL_SOCKET_ERROR())) +
             "); it waits for a connection to close");
}

void CConnectionLimit::OnRetryAccept(evutil_socket_t, short, void* arg) {
  auto* self = static_cast<CConnectionLimit*>(arg);
  self->m_bAcceptFailed = false;
  self->UpdateListener();
}

void CConnectionLimit::EnableListeners(bool bEnable) {
  for (evconnlistener* listener : m_vecListeners) {
    if (bEnable) {
      evconnlistener_enable(listener);
    } else {
      evconnlistener_disable(listener);
    }
  }
  m_bListening = bEnable;
}

void CConnectionLimit::UpdateListener() {
  if (m_vecListeners.empty()) return;
  if (m_nOpen >= m_nMax) {
    bool bIdle = false;  // one that a new connection could take the place of
    for (const CConnection& connection : m_listConnections) bIdle = bIdle || !connection.bRequestReceived;
    if (!bIdle && m_bListening) {
      EnableListeners(false);
      Warn("the web server holds " + std::to_string(m_nOpen) +
           " connections that wait for their replies, its limit; it accepts more when one closes");
    }
    if (bIdle && !m_bListening && !m_bAcceptFailed) EnableListeners(true);
    return;
  }
  if (!m_bListening && !m_bAcceptFailed) EnableListeners(true);
}

void CConnectionLimit::Warn(const std::string& text) {
  if (m_fnWarn) m_fnWarn(text);
}

}  // namespace qal
