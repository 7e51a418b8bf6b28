// The service's event IDs and the short words that name each one: the one
// table behind the console's lines ("event 105: started"), the docs' list and
// the Windows message table. An entry's own text, when it has one, says more;
// these words say what kind of entry it is.
//
// QAL_EVENT_LIST(X) calls X(id, words) once per event, in order of ID, so a
// build step or a header can make of the list whatever it needs.
#pragma once

#include <cstdint>

#define QAL_EVENT_LIST(X)                           \
  X(100, "installed")                               \
  X(101, "uninstalled")                             \
  X(102, "uninstalling failed")                     \
  X(103, "control handler not registered")          \
  X(104, "start-up failed")                         \
  X(105, "started")                                 \
  X(106, "unhandled control")                       \
  X(108, "stopped")                                 \
  X(109, "request refused")                         \
  X(110, "origins entry skipped")                   \
  X(111, "trusted file not used")                   \
  X(112, "cannot listen")                           \
  X(113, "address left out")                        \
  X(114, "libevent message")                        \
  X(115, "connection cap or accept failure")        \
  X(116, "vendor library call timed out")           \
  X(117, "vendor library worker ended")             \
  X(118, "vendor library signature not standard")

namespace qal {

// The words for an event ID; nullptr for an ID the service does not write.
constexpr const char* EventWords(uint32_t dwEventId) {
  switch (dwEventId) {
#define QAL_EVENT_CASE(id, words) \
  case id:                        \
    return words;
    QAL_EVENT_LIST(QAL_EVENT_CASE)
#undef QAL_EVENT_CASE
    default:
      return nullptr;
  }
}

}  // namespace qal
