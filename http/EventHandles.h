// Owning handles for the libevent objects of the server: each frees its
// object when it goes out of scope; the pointers are move-only, the list
// is neither copied nor moved.
#pragma once

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>

#include <memory>

namespace qal {

struct CEventBaseFree {
  void operator()(event_base* p) const { event_base_free(p); }
};
struct CEvhttpFree {
  void operator()(evhttp* p) const { evhttp_free(p); }
};
struct CEvbufferFree {
  void operator()(evbuffer* p) const { evbuffer_free(p); }
};
struct CEvhttpUriFree {
  void operator()(evhttp_uri* p) const { evhttp_uri_free(p); }
};

using EventBasePtr = std::unique_ptr<event_base, CEventBaseFree>;
using EvhttpPtr = std::unique_ptr<evhttp, CEvhttpFree>;
using EvbufferPtr = std::unique_ptr<evbuffer, CEvbufferFree>;
using EvhttpUriPtr = std::unique_ptr<evhttp_uri, CEvhttpUriFree>;

// A parameter list (evkeyvalq), emptied when it goes out of scope.
class CQueryList {
 public:
  CQueryList() {
    m_list.tqh_first = nullptr;  // TAILQ_INIT
    m_list.tqh_last = &m_list.tqh_first;
  }
  ~CQueryList() { evhttp_clear_headers(&m_list); }
  CQueryList(const CQueryList&) = delete;
  CQueryList& operator=(const CQueryList&) = delete;

  evkeyvalq* Get() { return &m_list; }

 private:
  evkeyvalq m_list;
};

}  // namespace qal
