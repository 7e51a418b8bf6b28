#include "http/LibeventLog.h"

#include <event2/event.h>

#include <chrono>
#include <mutex>

#include "http/CWarningThrottle.h"

namespace qal {
namespace {

constexpr auto kRepeatInterval = std::chrono::seconds(20);  // three a minute
constexpr size_t kMaxDistinct = 64;

struct CLibeventSink {
  std::mutex mutex;
  LibeventMessageFn fn;
  CWarningThrottle throttle{kRepeatInterval, kMaxDistinct};
};

// Never destroyed: a loop thread abandoned at a stop may still write while
// the process runs its exit handlers.
CLibeventSink& Sink() {
  static CLibeventSink* s_pSink = new CLibeventSink();
  return *s_pSink;
}

}  // namespace

void DeliverLibeventMessage(int severity, const char* text) {
  if (severity != EVENT_LOG_WARN && severity != EVENT_LOG_ERR) return;
  try {
    const std::string strText = text != nullptr ? text : "";
    // Called under the lock, so that once RouteLibeventMessages has replaced
    // the receiver, the old one is never called again.
    std::lock_guard<std::mutex> lock(Sink().mutex);
    if (!Sink().fn || !Sink().throttle.ShouldWrite(strText, CWarningThrottle::Clock::now())) return;
    Sink().fn(severity == EVENT_LOG_ERR ? ELibeventSeverity::kError : ELibeventSeverity::kWarning,
              "libevent: " + strText);
  } catch (...) {
    // Nothing may unwind into libevent.
  }
}

void RouteLibeventMessages(LibeventMessageFn fn) {
  {
    std::lock_guard<std::mutex> lock(Sink().mutex);
    Sink().fn = std::move(fn);
  }
  event_set_log_callback(&DeliverLibeventMessage);
}

}  // namespace qal
