// libevent's thread support with POSIX threads (libevent_pthreads).
#include "http/EventLoopThreads.h"

#include <event2/thread.h>

#include <mutex>

namespace qal {

void UseEventLoopThreads() {
  static std::once_flag s_once;
  std::call_once(s_once, [] { evthread_use_pthreads(); });
}

}  // namespace qal
