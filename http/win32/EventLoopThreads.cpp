// libevent's thread support with Windows threads (part of libevent_core on
// Windows; there is no libevent_pthreads there).
#include "http/EventLoopThreads.h"

#include <winsock2.h>

#include <event2/thread.h>

#include <mutex>

namespace qal {

void UseEventLoopThreads() {
  static std::once_flag s_once;
  std::call_once(s_once, [] { evthread_use_windows_threads(); });
}

}  // namespace qal
